// A stand-in for `ostrabel serve` that follows the API of the page with
// terminals kept in memory, for working on the page without a LAN:
//   node mock_server.mjs --listen 127.0.0.1:5080 --terminals 10000 --token-file FILE
// It prints the login address as the real server does. It sends nothing to
// any network: its terminals are rows in memory.

import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, "../../../tools/serve/page");

const args = Object.fromEntries(
    process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith("--") ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const port = Number(args.listen ? args.listen.split(":")[1] : args.port ?? 5080);
const token = args["token-file"] ? fs.readFileSync(args["token-file"], "utf8").trim() : args.token ?? crypto.randomBytes(16).toString("hex");
const terminalCount = Number(args.terminals ?? 6);

const session = crypto.randomBytes(16).toString("hex");
const csrf = crypto.randomBytes(16).toString("hex");
const macOf = (i) => `024F5300${i.toString(16).toUpperCase().padStart(4, "0")}`;
const ipOf = (i) => (i <= 250 ? `198.18.1.${i}` : `198.18.${16 + Math.floor((i - 251) / 250)}.${((i - 251) % 250) + 1}`);
const lan = Array.from({ length: terminalCount }, (_, k) => ({ ip: ipOf(k + 1), mac: macOf(k + 1), interface: "eth0" }));
let found = [];
let round = 0;
let nextJob = 1;
const queue = { running: null, waiting: [] };
const history = [];
const streams = new Set();

function emit(name, data) {
    const text = `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const stream of streams) {
        stream.write(text);
    }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function enqueue(command, by, work) {
    const job = { id: nextJob++, command, by };
    queue.waiting.push(job);
    emit("queue", queue);
    run();
    return job.id;
    async function run() {
        while (queue.running) {
            await pause(20);
        }
        queue.waiting = queue.waiting.filter((waiting) => waiting !== job);
        queue.running = job;
        emit("queue", queue);
        let result = "done";
        let exit = 0;
        const terminals = [];
        try {
            ({ result, exit } = await work(job.id, terminals));
        } catch (error) {
            result = `failed: ${error.message}`;
            exit = 1;
        }
        history.unshift({ time: new Date().toISOString(), session: session.slice(0, 8), client: by, command, terminals, result });
        queue.running = null;
        emit("done", { job: job.id, result, exit });
        emit("queue", queue);
    }
}

function answer(job, terminal, result, extra = {}) {
    emit("answer", { job, ip: terminal.ip, mac: terminal.mac, result, status: 8, reason: null, ...extra });
}

function listed(url) {
    const filter = (url.searchParams.get("filter") ?? "").toLowerCase();
    const sort = url.searchParams.get("sort") ?? "ip";
    const order = url.searchParams.get("order") === "desc" ? -1 : 1;
    const ipKey = (ip) => ip.split(".").reduce((sum, part) => sum * 256 + Number(part), 0);
    const rows = found
        .map((t) => ({ ...t, answers: 1, state: null, previous_ip: null }))
        .filter((t) => !filter || [t.ip, t.mac, t.interface].some((v) => v.toLowerCase().includes(filter)));
    const key = sort === "ip" ? (t) => ipKey(t.ip) : (t) => t[sort] ?? "";
    rows.sort((a, b) => (key(a) < key(b) ? -order : key(a) > key(b) ? order : 0));
    return rows;
}

function inUse(address, mac) {
    const other = found.find((t) => t.ip === address && t.mac !== mac);
    return other ? `${address} is in use on this LAN: terminal ${other.mac} answered the search from it (--force sends it all the same)` : null;
}

function planRows(text) {
    const lines = text.split(/\r?\n/);
    const header = lines[0].split(",").map((name) => name.trim().toLowerCase());
    const rows = [];
    const taken = new Map(found.map((t) => [t.ip, t.mac]));
    for (let n = 1; n < lines.length; n++) {
        if (!lines[n].trim() || lines[n].startsWith("#")) {
            continue;
        }
        const cells = lines[n].split(",");
        const values = Object.fromEntries(header.map((name, i) => [name, cells[i] ?? ""]));
        const problems = [];
        if (values.command === "set-client") {
            const holder = taken.get(values.address);
            if (holder && holder !== values.mac) {
                problems.push(`${values.address} is in use on this LAN: terminal ${holder} answered the search from it`);
            }
            taken.set(values.address, values.mac);
        }
        rows.push({ line: n + 1, command: values.command, mac: values.mac || null, values, problems });
    }
    return { rows, problems: [] };
}

async function runPlan(job, rows, terminals) {
    let failed = 0;
    for (const row of rows) {
        const terminal = found.find((t) => t.mac === row.mac);
        if (row.command === "set-mode") {
            for (const t of found) {
                answer(job, t, "accepted");
            }
            continue;
        }
        if (!terminal) {
            failed++;
            emit("answer", { job, ip: null, mac: row.mac, result: "no answer", status: null, reason: "not found by the search" });
            continue;
        }
        terminals.push(row.mac);
        await pause(30);
        if (row.command === "set-client") {
            terminal.ip = row.values.address;
            answer(job, terminal, "moved");
            emit("terminals", { count: found.length, round });
        } else {
            answer(job, terminal, "accepted");
        }
    }
    return { result: `${rows.length} row(s): ${rows.length - failed} done, ${failed} failed`, exit: failed ? 3 : 0 };
}

function assignPlan(body) {
    const first = String(body.first).split(".").map(Number);
    const base = first.reduce((sum, part) => sum * 256 + part, 0);
    const csv = ["mac,command,address,port,gateway,mask,mode"];
    body.macs.forEach((mac, i) => {
        const n = base + i;
        const address = [24, 16, 8, 0].map((shift) => (n >>> shift) & 255).join(".");
        csv.push(`${mac},set-client,${address},${body.port},${body.gateway},${body.mask},`);
    });
    const text = csv.join("\n") + "\n";
    return { ...planRows(text), plan: text };
}

function send(response, status, body, headers = {}) {
    const text = typeof body === "string" ? body : JSON.stringify(body);
    response.writeHead(status, {
        "Content-Type": typeof body === "string" ? "text/plain; charset=utf-8" : "application/json",
        "Content-Security-Policy": "default-src 'self'",
        ...headers,
    });
    response.end(text);
}

const types = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript", ".svg": "image/svg+xml" };

function readBody(request) {
    return new Promise((resolve, reject) => {
        let text = "";
        request.setEncoding("utf8");
        request.on("data", (chunk) => {
            text += chunk;
            if (text.length > 1 << 20) {
                reject(new Error("too large"));
                request.destroy();
            }
        });
        request.on("end", () => resolve(text));
    });
}

const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, `http://${request.headers.host}`);
    if (url.pathname === "/login") {
        if (url.searchParams.get("token") !== token) {
            return send(response, 401, "wrong token");
        }
        return send(response, 303, "", {
            Location: "/",
            "Set-Cookie": `ostrabel_session=${session}; HttpOnly; SameSite=Strict; Path=/`,
        });
    }
    const cookie = request.headers.cookie ?? "";
    if (!cookie.includes(`ostrabel_session=${session}`)) {
        return send(response, 401, { error: "no session: open the address that ostrabel serve printed" });
    }
    if (request.method === "POST" && request.headers["x-ostrabel-csrf"] !== csrf) {
        return send(response, 403, { error: "no CSRF header of this session: nothing was sent" });
    }
    if (request.method === "GET" && (url.pathname === "/" || url.pathname.startsWith("/assets/"))) {
        const name = url.pathname === "/" ? "index.html" : path.basename(url.pathname);
        const file = path.join(pageDir, name);
        if (!fs.existsSync(file)) {
            return send(response, 404, { error: "no such file" });
        }
        return send(response, 200, fs.readFileSync(file, "utf8"), { "Content-Type": types[path.extname(name)] ?? "text/plain" });
    }
    const by = request.socket.remoteAddress;
    const route = `${request.method} ${url.pathname}`;
    let body = {};
    if (request.method === "POST") {
        const text = await readBody(request);
        body = request.headers["content-type"]?.startsWith("text/csv") ? text : JSON.parse(text || "{}");
    }
    switch (route) {
        case "GET /api/session":
            return send(response, 200, { csrf, version: "mock", listen: `127.0.0.1:${port}`, tls: false });
        case "GET /api/terminals": {
            const rows = listed(url);
            return send(response, 200, { terminals: rows, count: rows.length, round });
        }
        case "GET /api/export": {
            const rows = listed(url);
            if (url.searchParams.get("format") === "json") {
                return send(response, 200, JSON.stringify(rows), {
                    "Content-Type": "application/json",
                    "Content-Disposition": 'attachment; filename="terminals.json"',
                });
            }
            const csv = ["ip,mac,interface,answers,state,previous_ip", ...rows.map((t) => `${t.ip},${t.mac},${t.interface},1,,`)];
            return send(response, 200, csv.join("\n") + "\n", {
                "Content-Type": "text/csv",
                "Content-Disposition": 'attachment; filename="terminals.csv"',
            });
        }
        case "GET /api/queue":
            return send(response, 200, queue);
        case "GET /api/history":
            return send(response, 200, { entries: history });
        case "GET /api/events":
            response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
            response.write(`event: queue\ndata: ${JSON.stringify(queue)}\n\n`);
            streams.add(response);
            request.on("close", () => streams.delete(response));
            return;
        case "POST /api/search": {
            const job = enqueue("search", by, async (id) => {
                found = [];
                for (round = 1; round <= 2; round++) {
                    emit("progress", { job: id, text: `round ${round}`, round, count: found.length });
                    await pause(50);
                    found = lan.map((t) => ({ ...t }));
                    emit("terminals", { count: found.length, round });
                }
                round = 2;
                return { result: `${found.length} terminals found in 2 rounds`, exit: 0 };
            });
            return send(response, 202, { job });
        }
        case "POST /api/set-server": {
            const job = enqueue(`set-server ${body.address}:${body.port}`, by, async (id, terminals) => {
                for (const mac of body.macs) {
                    const terminal = found.find((t) => t.mac === mac);
                    terminals.push(mac);
                    await pause(20);
                    terminal ? answer(id, terminal, "accepted") : emit("answer", { job: id, mac, ip: null, result: "no answer" });
                }
                return { result: "accepted", exit: 0 };
            });
            return send(response, 202, { job });
        }
        case "POST /api/set-client": {
            const reason = inUse(body.address, body.mac);
            if (reason && !body.force) {
                return send(response, 409, { refused: [{ reason }] });
            }
            const job = enqueue(`set-client ${body.mac} ${body.address}:${body.port}`, by, async (id, terminals) => {
                const terminal = found.find((t) => t.mac === body.mac);
                terminals.push(body.mac);
                await pause(50);
                terminal.ip = body.address;
                answer(id, terminal, "moved");
                emit("terminals", { count: found.length, round });
                return { result: "moved", exit: 0 };
            });
            return send(response, 202, { job });
        }
        case "POST /api/set-mode": {
            const job = enqueue(`set-mode ${body.mode}`, by, async (id) => {
                for (const terminal of found) {
                    answer(id, terminal, "accepted");
                }
                return { result: `${found.length} of ${found.length} terminal(s) accepted`, exit: 0 };
            });
            return send(response, 202, { job });
        }
        case "POST /api/plan/preview":
            return send(response, 200, planRows(body));
        case "POST /api/plan/apply": {
            const preview = planRows(body);
            if (preview.rows.some((row) => row.problems.length)) {
                return send(response, 409, preview);
            }
            return send(response, 202, { job: enqueue("apply", by, (id, terminals) => runPlan(id, preview.rows, terminals)) });
        }
        case "POST /api/assign/preview":
            return send(response, 200, assignPlan(body));
        case "POST /api/assign/apply": {
            const preview = assignPlan(body);
            if (preview.rows.some((row) => row.problems.length)) {
                return send(response, 409, preview);
            }
            return send(response, 202, { job: enqueue("assign", by, (id, terminals) => runPlan(id, preview.rows, terminals)) });
        }
        default:
            return send(response, 404, { error: `no ${route}` });
    }
});

server.listen(port, "127.0.0.1", () => {
    console.log(`http://127.0.0.1:${port}/login?token=${token}`);
});
