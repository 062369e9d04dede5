// The site page in Debian's chromium, driven by playwright-core, against a
// running `ostrabel serve` in the PC host of a virtual LAN of simulated
// terminals (page_test.sh makes all of that and runs this file there).
//
// Environment:
//   OSTRABEL_PAGE_URL         the login address that the server printed
//   OSTRABEL_TERMINALS        how many terminals the LAN has (1.1 ... 1.N)
//   OSTRABEL_TERMINAL_EVENTS  the simulated terminals' events file
//   OSTRABEL_SCREENSHOTS      where the screenshots go
//   CHROMIUM                  the browser (default: chromium on PATH)

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const loginUrl = required("OSTRABEL_PAGE_URL");
const terminalCount = Number(required("OSTRABEL_TERMINALS"));
const eventsFile = required("OSTRABEL_TERMINAL_EVENTS");
const shots = process.env.OSTRABEL_SCREENSHOTS || path.resolve("screenshots");
fs.mkdirSync(shots, { recursive: true });

function required(name) {
    const value = process.env[name];
    if (!value) {
        throw new Error(`page_test: ${name} is not set (page_test.sh sets it)`);
    }
    return value;
}

function findChromium() {
    if (process.env.CHROMIUM) {
        return process.env.CHROMIUM;
    }
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(dir, name);
            if (fs.existsSync(candidate)) {
                return candidate;
            }
        }
    }
    throw new Error("page_test: no chromium on PATH (scripts/install-deps installs Debian's chromium); or set CHROMIUM");
}

const mac = (i) => `024F5300${i.toString(16).toUpperCase().padStart(4, "0")}`;
const ip = (i) => `198.18.1.${i}`;
const timeout = 15000;

// The datagrams that the terminals heard, each as its command byte and MAC
// (the MAC at the end of the address commands' data), searches left out.
function commandsHeard() {
    const heard = [];
    for (const line of fs.readFileSync(eventsFile, "utf8").split("\n")) {
        if (!line.includes('"received"')) {
            continue;
        }
        const event = JSON.parse(line);
        if (event.event !== "received" || typeof event.bytes !== "string") {
            continue;
        }
        const bytes = event.bytes.replace(/\s+/g, "");
        const command = bytes.slice(18, 20).toUpperCase();
        if (command !== "78") {
            heard.push({ command, tail: bytes.slice(-14, -2).toUpperCase(), terminal: event.terminal });
        }
    }
    return heard;
}

let browser;
const openPages = new Set();

// A test whose failure leaves a screenshot of every open page beside the
// others, named for the test.
function check(name, body) {
    test(name, async () => {
        try {
            await body();
        } catch (error) {
            let n = 0;
            for (const page of openPages) {
                const file = `failed-${name.replace(/[^A-Za-z0-9]+/g, "-").slice(0, 60)}-${n++}.png`;
                await page.screenshot({ path: path.join(shots, file) }).catch(() => {});
            }
            throw error;
        }
    });
}

before(async () => {
    browser = await chromium.launch({
        executablePath: findChromium(),
        headless: true,
        args: [
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
        ],
    });
});

after(async () => {
    await browser?.close();
});

// A page logged in through the printed address, in a context of its own.
async function openPage(options = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-US", acceptDownloads: true, ...options });
    const page = await context.newPage();
    openPages.add(page);
    page.on("close", () => openPages.delete(page));
    page.setDefaultTimeout(timeout);
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
        if (process.env.DEBUG_CONSOLE) console.log("page:", message.text());
        // A refusal's 409 is an answer of the API, which the browser logs
        // as a failed load; the page shows it as the refusal it is.
        if (message.type() === "error" && !/Failed to load resource: .*409/.test(message.text())) {
            problems.push(`console: ${message.text()}`);
        }
    });
    await page.goto(loginUrl);
    // The token leaves the address bar at once.
    assert.ok(!page.url().includes("token"), `the token is still in the address bar: ${page.url()}`);
    await page.locator("#version").filter({ hasText: /\S/ }).waitFor();
    return { context, page, problems };
}

async function tick(page, ...macs) {
    for (const m of macs) {
        await page.getByRole("checkbox", { name: m, exact: true }).check();
    }
}

async function untickAll(page) {
    const all = page.getByRole("checkbox", { name: "Select all shown" });
    await all.check();
    await all.uncheck();
}

// Clicks a button that starts a search and waits for its job's end (a new
// "done" line among the answers) and the count, in either language.
async function search(page, name = "Search", count = `${terminalCount} terminals`) {
    const done = page.locator("#answers li.done");
    const before = await done.count();
    await page.getByRole("button", { name, exact: true }).click();
    await page.waitForFunction((n) => document.querySelectorAll("#answers li.done").length > n, before);
    await page.locator("#count").filter({ hasText: count }).waitFor();
}

function rowOf(page, m) {
    return page.getByRole("row").filter({ has: page.getByRole("checkbox", { name: m, exact: true }) });
}

describe("the site page", () => {
    let page, context, problems;

    before(async () => {
        ({ page, context, problems } = await openPage());
    });

    after(async () => {
        await context?.close();
    });

    // A test that failed with a form open leaves it to the next one shut.
    beforeEach(async () => {
        await page.evaluate(() => document.querySelectorAll("dialog[open]").forEach((dialog) => dialog.close()));
    });

    check("a search lists every terminal with its round and count, sorted and filtered by the server", async () => {
        await search(page);
        for (let i = 1; i <= terminalCount; i++) {
            await rowOf(page, mac(i)).getByText(ip(i), { exact: true }).waitFor();
        }
        await page.locator("#answers li.done").first().waitFor();
        // The run's inventory is new: its first search has heard nobody before.
        await rowOf(page, mac(1)).locator(".cell.state").filter({ hasText: /^new$/ }).waitFor();
        // Sorted by MAC, downwards: the last terminal first.
        await page.getByRole("button", { name: /Sort by MAC/ }).click();
        await page.getByRole("button", { name: /Sort by MAC/ }).click();
        await page.locator(".header [data-column=mac][aria-sort=descending]").waitFor();
        await page.locator('#sizer [aria-rowindex="2"] .cell.mac').filter({ hasText: mac(terminalCount) }).waitFor();
        await page.getByRole("button", { name: /Sort by IP/ }).click();
        // The filter: one terminal by the end of its MAC.
        await page.getByLabel("Filter").fill(mac(2).slice(-4));
        await page.locator("#count").filter({ hasText: /^1 terminal$/ }).waitFor();
        await page.getByLabel("Filter").fill("");
        await page.locator("#count").filter({ hasText: `${terminalCount} terminals` }).waitFor();
        await page.screenshot({ path: path.join(shots, "search.png") });
        assert.deepEqual(problems, []);
    });

    check("set client address: the terminal is seen at its new address and its row says moved", async () => {
        await untickAll(page);
        await tick(page, mac(3));
        await page.getByRole("button", { name: "Set client address" }).click();
        const form = page.getByRole("dialog", { name: "Set client address" });
        await form.getByLabel("Address", { exact: true }).fill("198.18.2.3");
        await form.getByLabel("Port", { exact: true }).fill("5020");
        await form.getByLabel("Gateway", { exact: true }).fill("198.18.0.1");
        await form.getByLabel("Mask", { exact: true }).fill("255.254.0.0");
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await form.locator(".results").filter({ hasText: /moved/ }).waitFor();
        await page.screenshot({ path: path.join(shots, "set-client.png") });
        await form.getByRole("button", { name: "Close" }).click();
        const row = rowOf(page, mac(3));
        await row.locator(".result").filter({ hasText: /moved.*198\.18\.2\.3/ }).waitFor();
        await row.getByText("198.18.2.3", { exact: true }).waitFor();
    });

    check("a clash is refused with its reason and nothing is sent; Send anyway sends with force", async () => {
        await untickAll(page);
        await tick(page, mac(4));
        const before = commandsHeard().length;
        await page.getByRole("button", { name: "Set client address" }).click();
        const form = page.getByRole("dialog", { name: "Set client address" });
        await form.getByLabel("Address", { exact: true }).fill(ip(2));
        await form.getByLabel("Port", { exact: true }).fill("5020");
        await form.getByLabel("Gateway", { exact: true }).fill("198.18.0.1");
        await form.getByLabel("Mask", { exact: true }).fill("255.254.0.0");
        await form.getByRole("button", { name: "Send", exact: true }).click();
        const message = form.getByRole("alert");
        await message.filter({ hasText: /nothing was sent/ }).waitFor();
        await message.filter({ hasText: new RegExp(`${ip(2).replace(/\./g, "\\.")} is in use`) }).waitFor();
        await page.screenshot({ path: path.join(shots, "clash-refused.png") });
        assert.equal(commandsHeard().length, before, "a refused set-client reached a terminal");
        const anyway = form.getByRole("button", { name: "Send anyway" });
        assert.ok(await anyway.isVisible());
        // A value changed: the refusal no longer holds, and neither does its
        // way out.
        await form.getByLabel("Gateway", { exact: true }).fill("198.18.0.2");
        assert.ok(!(await anyway.isVisible()));
        // A gateway outside the new subnet, refused by the checks, and sent
        // all the same by Send anyway.
        await form.getByLabel("Address", { exact: true }).fill("198.18.2.4");
        await form.getByLabel("Gateway", { exact: true }).fill("198.20.0.1");
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await message.filter({ hasText: /nothing was sent/ }).waitFor();
        assert.equal(commandsHeard().length, before, "a refused set-client reached a terminal");
        await anyway.click();
        await form.locator(".results").filter({ hasText: /moved/ }).waitFor();
        const sent = commandsHeard().slice(before);
        assert.ok(sent.some((heard) => heard.command === "6E" && heard.tail === mac(4)), JSON.stringify(sent));
        await form.getByRole("button", { name: "Close" }).click();
    });

    check("set server address on two ticked terminals: one command each, each accepted", async () => {
        await untickAll(page);
        await tick(page, mac(1), mac(2));
        const before = commandsHeard().length;
        await page.getByRole("button", { name: "Set server address" }).click();
        const form = page.getByRole("dialog", { name: "Set server address" });
        await form.getByText(`${mac(1)}, ${mac(2)}`).waitFor();
        await form.getByLabel("Address", { exact: true }).fill("198.18.0.1");
        await form.getByLabel("Port", { exact: true }).fill("6000");
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await form.locator(".results li").filter({ hasText: `${mac(1)}: accepted` }).waitFor();
        await form.locator(".results li").filter({ hasText: `${mac(2)}: accepted` }).waitFor();
        await form.locator(".results li.done").waitFor();
        await form.getByRole("button", { name: "Close" }).click();
        const sent = commandsHeard().slice(before).filter((heard) => heard.command === "29");
        assert.deepEqual([...new Set(sent.map((heard) => heard.tail))].sort(), [mac(1), mac(2)]);
        await rowOf(page, mac(2)).locator(".result").filter({ hasText: "accepted" }).waitFor();
    });

    check("set mode warns that every terminal takes it, and every terminal answers", async () => {
        await page.getByRole("button", { name: "Set mode" }).click();
        const form = page.getByRole("dialog", { name: "Set mode" });
        await form.getByText(/every terminal that listens on the port/).waitFor();
        await form.getByLabel("Server", { exact: true }).check();
        await page.screenshot({ path: path.join(shots, "set-mode.png") });
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await form.locator(".results li.done").waitFor();
        const accepted = await form.locator(".results li").filter({ hasText: ": accepted" }).count();
        assert.equal(accepted, terminalCount);
        await form.getByRole("button", { name: "Close" }).click();
    });

    check("a plan is shown row by row with its checks, then applied with each row's result", async () => {
        const plan = path.join(shots, "..", "plan.csv");
        fs.writeFileSync(
            plan,
            [
                "mac,command,address,port,gateway,mask,mode",
                `${mac(5)},set-server,198.18.0.1,6001,,,`,
                `${mac(5)},set-client,198.18.2.5,5020,198.18.0.1,255.254.0.0,`,
                "",
            ].join("\n"),
        );
        await page.getByRole("button", { name: "Apply plan" }).click();
        const form = page.getByRole("dialog", { name: "Apply plan" });
        await form.getByLabel("Plan (CSV file)").setInputFiles(plan);
        const rows = form.locator(".plan-rows tbody tr");
        await rows.nth(1).waitFor();
        assert.equal(await rows.count(), 2);
        await rows.nth(0).locator(".ok").waitFor();
        await rows.nth(1).getByRole("cell", { name: "set-client", exact: true }).waitFor();
        await page.screenshot({ path: path.join(shots, "plan-preview.png") });
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await rows.nth(0).locator(".row-result").filter({ hasText: "accepted" }).waitFor();
        await rows.nth(1).locator(".row-result").filter({ hasText: "moved" }).waitFor();
        await page.screenshot({ path: path.join(shots, "plan-applied.png") });
        await form.getByRole("button", { name: "Close" }).click();
        await rowOf(page, mac(5)).getByText("198.18.2.5", { exact: true }).waitFor();
    });

    check("a plan with a clash shows it on its row and is refused whole", async () => {
        const plan = path.join(shots, "..", "clash.csv");
        fs.writeFileSync(plan, ["mac,command,address,port,gateway,mask,mode", `${mac(6)},set-client,198.18.2.5,5020,198.18.0.1,255.254.0.0,`, ""].join("\n"));
        const before = commandsHeard().length;
        await page.getByRole("button", { name: "Apply plan" }).click();
        const form = page.getByRole("dialog", { name: "Apply plan" });
        await form.getByLabel("Plan (CSV file)").setInputFiles(plan);
        await form.locator(".plan-rows tbody tr .problem").filter({ hasText: /in use/ }).waitFor();
        await form.getByRole("button", { name: "Send", exact: true }).click();
        await form.getByRole("alert").filter({ hasText: /refused the plan/ }).waitFor();
        assert.equal(commandsHeard().length, before, "a refused plan reached a terminal");
        await form.getByRole("button", { name: "Close" }).click();
    });

    check("assign addresses: shown as a plan, checked, then applied", async () => {
        await untickAll(page);
        await tick(page, mac(1), mac(2));
        await page.getByRole("button", { name: "Assign addresses" }).click();
        const form = page.getByRole("dialog", { name: "Assign addresses" });
        await form.getByLabel("Address", { exact: true }).fill("198.18.3.1");
        await form.getByLabel("Port", { exact: true }).fill("5020");
        await form.getByLabel("Gateway", { exact: true }).fill("198.18.0.1");
        await form.getByLabel("Mask", { exact: true }).fill("255.254.0.0");
        const send = form.getByRole("button", { name: "Send", exact: true });
        assert.ok(await send.isDisabled(), "Send before Check");
        await form.getByRole("button", { name: "Check" }).click();
        const rows = form.locator(".plan-rows tbody tr");
        await rows.nth(1).waitFor();
        await rows.nth(0).getByText(/198\.18\.3\.1\b/).waitFor();
        await rows.nth(1).getByText(/198\.18\.3\.2\b/).waitFor();
        await page.screenshot({ path: path.join(shots, "assign-checked.png") });
        await send.click();
        await rows.nth(0).locator(".row-result").filter({ hasText: "moved" }).waitFor();
        await rows.nth(1).locator(".row-result").filter({ hasText: "moved" }).waitFor();
        await form.getByRole("button", { name: "Close" }).click();
        await rowOf(page, mac(2)).getByText("198.18.3.2", { exact: true }).waitFor();
    });

    check("both exports give the list as shown: filtered and sorted", async () => {
        await page.getByLabel("Filter").fill("198.18.2.");
        await page.locator("#count").filter({ hasText: /^3 terminals$/ }).waitFor();
        await page.getByRole("button", { name: /Sort by IP/ }).click();
        await page.locator(".header [data-column=ip][aria-sort=descending]").waitFor();
        const [csv] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "Export CSV" }).click()]);
        const csvText = fs.readFileSync(await csv.path(), "utf8");
        const csvIps = csvText.trim().split(/\r?\n/).slice(1).map((line) => line.split(",")[0]);
        assert.deepEqual(csvIps, ["198.18.2.5", "198.18.2.4", "198.18.2.3"], csvText);
        const [json] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "Export JSON" }).click()]);
        const parsed = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
        const list = Array.isArray(parsed) ? parsed : parsed.terminals;
        assert.deepEqual(list.map((terminal) => terminal.ip), ["198.18.2.5", "198.18.2.4", "198.18.2.3"]);
        await page.getByRole("button", { name: /Sort by IP/ }).click();
        await page.getByLabel("Filter").fill("");
        await page.locator("#count").filter({ hasText: `${terminalCount} terminals` }).waitFor();
    });

    check("the history says what this server did, newest first", async () => {
        await page.getByRole("button", { name: "History" }).click();
        const form = page.getByRole("dialog", { name: "History" });
        const rows = form.locator("tbody tr");
        await rows.first().waitFor();
        assert.ok((await rows.count()) >= 6, `${await rows.count()} entries`);
        await rows.filter({ hasText: /set-client/ }).first().waitFor();
        await rows.filter({ hasText: /search/ }).last().waitFor();
        await form.getByRole("button", { name: "Close" }).click();
        // The page after the whole session, for the README.
        await page.screenshot({ path: path.join(shots, "overview.png") });
        assert.deepEqual(problems, []);
    });
});

describe("languages, widths and keys", () => {
    check("a Chinese browser gets the Chinese page with the window's own texts, and the switch is remembered", async () => {
        const { context, page, problems } = await openPage({ locale: "zh-CN" });
        try {
            await page.getByRole("button", { name: "广播查找设备" }).waitFor();
            await page.getByRole("button", { name: "设置服务端IP" }).waitFor();
            await page.getByRole("button", { name: "设置客户端IP" }).waitFor();
            assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
            await search(page, "广播查找设备", `${terminalCount} 台终端`);
            await tick(page, mac(6));
            await page.getByRole("button", { name: "设置客户端IP" }).click();
            const form = page.getByRole("dialog", { name: "设置客户端IP" });
            await form.getByLabel("客户端IP").waitFor();
            await form.getByLabel("子网掩码").waitFor();
            await page.screenshot({ path: path.join(shots, "chinese.png") });
            await form.getByRole("button", { name: "关闭" }).click();
            // The switch, remembered over a reload.
            await page.getByLabel("语言").selectOption("en");
            await page.getByRole("button", { name: "Search", exact: true }).waitFor();
            await page.reload();
            await page.getByRole("button", { name: "Search", exact: true }).waitFor();
            assert.deepEqual(problems, []);
        } finally {
            await context.close();
        }
    });

    check("at a phone's 390 px nothing scrolls sideways, in the list or in a form", async () => {
        const { context, page, problems } = await openPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
        try {
            await search(page);
            const wide = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
            assert.equal(await wide(), 0, "the page scrolls sideways");
            // Every cell of a row is on the screen.
            const overflowing = await page.evaluate(() =>
                [...document.querySelectorAll("#sizer .row:not([hidden]) .cell, .toolbar > *")].filter((cell) => {
                    const box = cell.getBoundingClientRect();
                    return box.left < 0 || box.right > window.innerWidth;
                }).length,
            );
            assert.equal(overflowing, 0, "cells beyond the screen's edge");
            await page.screenshot({ path: path.join(shots, "phone.png"), fullPage: true });
            await tick(page, mac(6));
            await page.getByRole("button", { name: "Set client address" }).click();
            assert.equal(await wide(), 0, "the form scrolls sideways");
            await page.screenshot({ path: path.join(shots, "phone-form.png") });
            assert.deepEqual(problems, []);
        } finally {
            await context.close();
        }
    });

    check("in dark mode the page takes the system's dark colours", async () => {
        const { context, page } = await openPage({ colorScheme: "dark" });
        try {
            await search(page);
            const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
            const [r, g, b] = background.match(/\d+/g).map(Number);
            assert.ok(r + g + b < 150, `a light background in dark mode: ${background}`);
            await page.screenshot({ path: path.join(shots, "dark.png") });
        } finally {
            await context.close();
        }
    });

    check("keyboard only: a search, a tick and a command without the mouse", async () => {
        const { context, page, problems } = await openPage();
        try {
            const focused = () =>
                page.evaluate(() => {
                    const element = document.activeElement;
                    return element?.getAttribute("aria-label") || element?.textContent?.trim() || element?.id || "";
                });
            const tabTo = async (name, limit = 60) => {
                for (let i = 0; i < limit; i++) {
                    await page.keyboard.press("Tab");
                    if ((await focused()) === name) {
                        return;
                    }
                }
                throw new Error(`Tab never reached ${name}`);
            };
            await tabTo("Search");
            const before = await page.locator("#answers li.done").count();
            await page.keyboard.press("Enter");
            await page.waitForFunction((n) => document.querySelectorAll("#answers li.done").length > n, before);
            await page.locator("#count").filter({ hasText: `${terminalCount} terminals` }).waitFor();
            // The first row's tick box, then down the list with the arrows.
            await tabTo(mac(1));
            await page.keyboard.press("ArrowDown");
            assert.equal(await focused(), mac(2));
            await page.keyboard.press("Space");
            assert.ok(await page.getByRole("checkbox", { name: mac(2), exact: true }).isChecked());
            // Back up to the toolbar: the form opens, takes its values and
            // is sent by the keys alone.
            for (let i = 0; i < 60 && (await focused()) !== "Set server address"; i++) {
                await page.keyboard.press("Shift+Tab");
            }
            assert.equal(await focused(), "Set server address");
            await page.keyboard.press("Enter");
            const form = page.getByRole("dialog", { name: "Set server address" });
            await form.waitFor();
            await form.getByLabel("Address", { exact: true }).focus();
            await page.keyboard.type("198.18.0.1");
            await page.keyboard.press("Tab");
            await page.keyboard.press("Control+A");
            await page.keyboard.type("6002");
            await page.keyboard.press("Enter");
            await form.locator(".results li").filter({ hasText: `${mac(2)}: accepted` }).waitFor();
            await page.keyboard.press("Escape");
            await form.waitFor({ state: "hidden" });
            // Every control has an accessible name.
            const unnamed = await page.evaluate(() =>
                [...document.querySelectorAll("button, a[href], input, select, [tabindex]")]
                    .filter((element) => !element.closest("dialog") && !element.closest("[hidden]"))
                    .filter((element) => !(element.getAttribute("aria-label") || element.labels?.length || element.textContent.trim()))
                    .map((element) => element.outerHTML.slice(0, 80)),
            );
            assert.deepEqual(unnamed, []);
            assert.deepEqual(problems, []);
        } finally {
            await context.close();
        }
    });
});
