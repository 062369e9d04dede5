// The browser's half of the page benchmark (page_bench.cpp runs it in the PC
// host of its LAN, with the server running there): the page's search from
// the click to "N terminals" after the search's end, and the frames while the
// list of N scrolls and is filtered. Prints one JSON object on standard
// output; every figure in milliseconds.
//
//   node page_bench.mjs URL TERMINALS SEARCHES IDLE_MS [flooded]
// After the figures the page stays open for IDLE_MS, so that the server's
// idle is measured with a page on its event stream. "flooded": one search
// to its end, whatever it lists, and no figures.
// CHROMIUM names the browser (default: chromium on PATH).

import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// playwright-core as the browser tests pin it (scripts/install-deps).
const require = createRequire(path.join(here, "../tests/serve/browser/package.json"));
const { chromium } = require("playwright-core");

const [url, terminalsText, searchesText, idleText, mode] = process.argv.slice(2);
if (!url || !terminalsText) {
    console.error("usage: node page_bench.mjs URL TERMINALS [SEARCHES]");
    process.exit(2);
}
const terminals = Number(terminalsText);
const searches = Number(searchesText || 5);

function findChromium() {
    if (process.env.CHROMIUM) {
        return process.env.CHROMIUM;
    }
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
        const candidate = path.join(dir, "chromium");
        if (fs.existsSync(candidate)) {
            return candidate;
        }
    }
    throw new Error("no chromium on PATH; set CHROMIUM");
}

const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.setDefaultTimeout(60000);
await page.goto(url);
await page.locator("#version").filter({ hasText: /\S/ }).waitFor();
const countText = `${terminals} terminals`;

// One search: from the click to the search's end (its "done" line among the
// answers) with the count showing all N, timed inside the page.
async function timedSearch() {
    return page.evaluate(
        (wanted) =>
            new Promise((resolve) => {
                const done = () => document.querySelectorAll("#answers li.done").length;
                const before = done();
                const check = () => {
                    if (done() > before && document.querySelector("#count").textContent === wanted) {
                        observer.disconnect();
                        resolve(performance.now() - start);
                    }
                };
                const observer = new MutationObserver(check);
                observer.observe(document.querySelector("#answers"), { childList: true });
                observer.observe(document.querySelector("#count"), { childList: true, characterData: true, subtree: true });
                const start = performance.now();
                document.querySelector("#search").click();
            }),
        countText,
    );
}

// The frames while `action` runs in the page: the longest gap between two
// animation frames, and the long animation frames that the browser reports.
async function frames(action, argument) {
    return page.evaluate(
        async ({ action, argument }) => {
            const long = [];
            const observer = new PerformanceObserver((list) => {
                for (const entry of list.getEntries()) {
                    long.push(entry.duration);
                }
            });
            observer.observe({ type: "long-animation-frame" });
            let worst = 0;
            let last = performance.now();
            let running = true;
            const tick = (now) => {
                worst = Math.max(worst, now - last);
                last = now;
                if (running) {
                    requestAnimationFrame(tick);
                }
            };
            requestAnimationFrame((now) => {
                last = now;
                requestAnimationFrame(tick);
            });
            const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
            const viewport = document.querySelector("#viewport");
            const filter = document.querySelector("#filter");
            const count = () => document.querySelector("#count").textContent;
            const waitFor = async (wanted) => {
                for (let i = 0; i < 600 && count() !== wanted; i++) {
                    await pause(10);
                }
            };
            if (action === "scroll") {
                // Down the whole list a screen at a time, then jumps to
                // far places, a frame each.
                const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
                for (let top = 0; top < viewport.scrollHeight; top += viewport.clientHeight) {
                    viewport.scrollTop = top;
                    await nextFrame();
                }
                for (let i = 0; i < 200; i++) {
                    viewport.scrollTop = ((i * 7919) % 100) / 100 * viewport.scrollHeight;
                    await nextFrame();
                }
            } else {
                // Typed as a person types, then cleared: every step a fetch of
                // the list as the server filters it.
                const type = async (text) => {
                    filter.value = text;
                    filter.dispatchEvent(new Event("input", { bubbles: true }));
                    await pause(150);
                };
                for (const step of argument.steps) {
                    await type(step);
                }
                await waitFor(argument.one);
                await type("");
                await waitFor(argument.all);
            }
            await pause(200);
            running = false;
            observer.disconnect();
            return { worstGap: worst, longFrames: long.length, longest: long.length ? Math.max(...long) : 0 };
        },
        { action, argument },
    );
}

if (mode === "flooded") {
    await page.evaluate(
        () =>
            new Promise((resolve) => {
                const before = document.querySelectorAll("#answers li.done").length;
                new MutationObserver(() => {
                    if (document.querySelectorAll("#answers li.done").length > before) {
                        resolve();
                    }
                }).observe(document.querySelector("#answers"), { childList: true });
                document.querySelector("#search").click();
            }),
    );
    await browser.close();
    process.stdout.write("{}\n");
    process.exit(0);
}

const result = { searches: [], rows: 0, scroll: null, filter: null };
for (let i = 0; i < searches; i++) {
    result.searches.push(await timedSearch());
}
result.rows = await page.evaluate(() => document.querySelectorAll("#sizer .row:not([hidden])").length);
result.scroll = await frames("scroll");
// The filter narrows to one terminal by its MAC, typed a digit at a time,
// then opens to all again.
const firstMac = await page.evaluate(async () => {
    document.querySelector("#viewport").scrollTop = 0;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return document.querySelector('#sizer [aria-rowindex="2"] .cell.mac').textContent;
});
const steps = [];
for (let n = 1; n <= firstMac.length; n++) {
    steps.push(firstMac.slice(0, n));
}
result.filter = await frames("filter", { steps, one: "1 terminal", all: countText });
process.stdout.write(`${JSON.stringify(result)}\n`);
await new Promise((resolve) => setTimeout(resolve, Number(idleText || 0)));
await browser.close();
