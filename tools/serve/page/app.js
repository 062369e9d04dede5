// The site page: the list of terminals and the tool's commands over the
// server's API. The page decides nothing that the server does not: the list
// comes filtered and sorted from the server, every change goes there and its
// checks, and every result shown is one that the server reported.

import { ApiError, getJson, openEvents, post, startSession } from "./api.js";
import { chooseLanguage, countText, language, resultText, setLanguage, t, translateDocument } from "./i18n.js";
import { TerminalList, describeResult, stateText } from "./terminal_list.js";
import { JobEvents, PlanTable } from "./jobs.js";

const $ = (selector, root = document) => root.querySelector(selector);

const view = {
    sort: "ip",
    order: "asc",
    filter: "",
    count: 0,
    progress: null,
    queue: null,
    session: null,
};

const list = new TerminalList({
    viewport: $("#viewport"),
    sizer: $("#sizer"),
    onToggle: (mac, on) => {
        if (on) {
            list.ticked.add(mac);
        } else {
            list.ticked.delete(mac);
        }
        list.render();
        showTicked();
    },
    cellsOf: (terminal) => [
        terminal.ip ?? "",
        terminal.mac ?? "",
        terminal.interface ?? "-",
        terminal.answers ?? "",
        stateText(terminal),
    ],
});

const jobs = new JobEvents();

// ---- messages ----

function showAlert(message) {
    const alert = $("#alert");
    alert.textContent = message;
    alert.hidden = !message;
}

function errorText(error) {
    return error instanceof ApiError || error instanceof Error ? error.message : String(error);
}

function setMessage(dialog, text, { bad = false, items = [] } = {}) {
    const box = $(".message", dialog);
    box.replaceChildren();
    box.classList.toggle("bad", bad);
    if (!text) {
        return;
    }
    box.append(document.createTextNode(text));
    if (items.length) {
        const ul = document.createElement("ul");
        for (const item of items) {
            const li = document.createElement("li");
            li.textContent = item;
            ul.append(li);
        }
        box.append(ul);
    }
}

// A problem or reason as the server gave it: a text, or an object with one.
export function problemText(problem) {
    if (problem === null || problem === undefined) {
        return "";
    }
    if (typeof problem === "string") {
        return problem;
    }
    return problem.reason ?? problem.message ?? problem.problem ?? JSON.stringify(problem);
}

// ---- the list ----

function listQuery() {
    const query = new URLSearchParams();
    query.set("filter", view.filter);
    query.set("sort", view.sort);
    query.set("order", view.order);
    return query.toString();
}

let listLoading = false;
let listAgain = false;

// One fetch of the list at a time; whatever asked for it meanwhile (a
// search's progress, a new filter) gets one more fetch once it is in.
async function loadList() {
    if (listLoading) {
        listAgain = true;
        return;
    }
    listLoading = true;
    const query = listQuery();
    try {
        const data = await getJson(`/api/terminals?${query}`);
        if (query === listQuery()) {
            const rows = Array.isArray(data.terminals) ? data.terminals : [];
            view.count = typeof data.count === "number" ? data.count : rows.length;
            list.setRows(rows);
            showCount();
        } else {
            listAgain = true;
        }
    } catch (error) {
        showAlert(errorText(error));
    } finally {
        listLoading = false;
        if (listAgain) {
            listAgain = false;
            loadList();
        }
    }
}

function showCount() {
    $("#count").textContent = countText(view.count);
    const empty = $("#empty");
    empty.textContent = list.rows.length ? "" : view.filter ? t("list.emptyFiltered") : t("list.empty");
    showTicked();
}

function shownMacs() {
    return list.rows.map((terminal) => terminal.mac);
}

function showTicked() {
    $("#ticked").textContent = t("ticked", { n: list.ticked.size });
    const shown = shownMacs();
    const tickedShown = shown.filter((mac) => list.ticked.has(mac)).length;
    const box = $("#select-all");
    box.checked = shown.length > 0 && tickedShown === shown.length;
    box.indeterminate = tickedShown > 0 && tickedShown < shown.length;
}

function showSort() {
    for (const header of document.querySelectorAll(".header [data-column]")) {
        if (header.dataset.column === view.sort) {
            header.setAttribute("aria-sort", view.order === "asc" ? "ascending" : "descending");
        } else {
            header.removeAttribute("aria-sort");
        }
        const button = $("button", header);
        button.setAttribute("aria-label", t("sort.by", { column: button.textContent }));
    }
    const query = listQuery();
    $("#export-csv").href = `/api/export?format=csv&${query}`;
    $("#export-json").href = `/api/export?format=json&${query}`;
}

// The ticked terminals in the order of the list, then those that the filter
// hides now, so that a command names them all.
function tickedInOrder() {
    const shown = shownMacs().filter((mac) => list.ticked.has(mac));
    const seen = new Set(shown);
    return [...shown, ...[...list.ticked].filter((mac) => !seen.has(mac))];
}

function terminalOf(mac) {
    return list.rows.find((terminal) => terminal.mac === mac);
}

// ---- live progress ----

function showProgress() {
    const progress = view.progress;
    let text = t("progress.idle");
    if (progress) {
        const parts = [];
        if (progress.text) {
            parts.push(progress.text);
        }
        if (progress.round > 0) {
            parts.push(t("progress.round", { round: progress.round, count: progress.count ?? 0 }));
        }
        text = `#${progress.job}: ${parts.join(" · ")}`;
    }
    $("#progress").textContent = text;
}

function showQueue() {
    const queue = view.queue;
    const ol = $("#queue");
    ol.replaceChildren();
    if (!queue || (!queue.running && !(queue.waiting || []).length)) {
        const li = document.createElement("li");
        li.textContent = t("queue.idle");
        ol.append(li);
        return;
    }
    const line = (job, key, className) => {
        const li = document.createElement("li");
        li.className = className;
        li.textContent = t(key, { command: job.command ?? "", id: job.id, by: job.by ?? "" });
        ol.append(li);
    };
    if (queue.running) {
        line(queue.running, "queue.running", "running");
    }
    for (const job of queue.waiting || []) {
        line(job, "queue.waiting", "waiting");
    }
}

// The answers panel keeps the newest lines only; a command that thousands
// of terminals answer costs one paint per frame.
const answerLimit = 200;
let pendingLines = [];
let linesScheduled = false;

function addAnswerLine(text, className = "") {
    pendingLines.push({ text, className });
    if (pendingLines.length > answerLimit) {
        pendingLines = pendingLines.slice(-answerLimit);
    }
    if (!linesScheduled) {
        linesScheduled = true;
        requestAnimationFrame(() => {
            linesScheduled = false;
            const ol = $("#answers");
            const fragment = document.createDocumentFragment();
            for (const line of pendingLines.reverse()) {
                const li = document.createElement("li");
                li.textContent = line.text;
                li.className = line.className;
                fragment.append(li);
            }
            pendingLines = [];
            ol.prepend(fragment);
            while (ol.children.length > answerLimit) {
                ol.lastElementChild.remove();
            }
        });
    }
}

function answerLine(answer) {
    return `#${answer.job} ${t("answer.line", { ip: answer.ip ?? "-", mac: answer.mac ?? "-", result: describeResult(answer) })}`;
}

function doneLine(done) {
    const line = t("job.done", { job: done.job, result: resultText(done.result ?? ""), exit: done.exit ?? "-" });
    const reasons = Array.isArray(done.reasons) ? done.reasons.map(problemText).filter((reason) => reason) : [];
    return reasons.length ? `${line}: ${reasons.join("; ")}` : line;
}

async function loadQueue() {
    try {
        view.queue = await getJson("/api/queue");
        showQueue();
    } catch (error) {
        showAlert(errorText(error));
    }
}

function startEvents() {
    const source = openEvents(
        {
            queue: (queue) => {
                view.queue = queue;
                showQueue();
            },
            progress: (progress) => {
                view.progress = progress;
                showProgress();
                jobs.deliver("progress", progress);
            },
            terminals: () => loadList(),
            answer: (answer) => {
                if (answer.mac) {
                    list.results.set(answer.mac, answer);
                    list.schedule();
                }
                addAnswerLine(answerLine(answer), String(answer.result ?? "").split(",")[0]);
                jobs.deliver("answer", answer);
            },
            done: (done) => {
                addAnswerLine(doneLine(done), "done");
                jobs.deliver("done", done);
            },
        },
        {
            onLost: () => {
                // A stream that the server closed for good (no session) is
                // not tried again by the browser.
                showAlert(source.readyState === EventSource.CLOSED ? t("error.session") : t("error.events"));
            },
            onBack: () => {
                showAlert("");
                loadList();
                loadQueue();
            },
        },
    );
}

// ---- the forms ----

function targetsText(macs) {
    if (!macs.length) {
        return t("targets.none");
    }
    const shown = macs.slice(0, 12).join(", ");
    return t("targets", { list: macs.length > 12 ? `${shown} … (+${macs.length - 12})` : shown });
}

// A port as typed: a number when it is one, else the text, for the server
// to refuse with its reason.
function portValue(text) {
    return /^\d+$/.test(text.trim()) ? Number(text.trim()) : text.trim();
}

function openDialog(dialog) {
    setMessage(dialog, "");
    const results = $(".results", dialog);
    if (results) {
        results.replaceChildren();
    }
    dialog.showModal();
}

function addResult(dialog, text, className = "") {
    const li = document.createElement("li");
    li.textContent = text;
    li.className = className;
    $(".results", dialog).append(li);
}

// Follows one job of a form: its answers and its end in the form's list.
function followJob(dialog, job, what) {
    setMessage(dialog, t("job.started", { what, job }));
    jobs.follow(job, {
        answer: (answer) => addResult(dialog, t("answer.line", { ip: answer.ip ?? "-", mac: answer.mac ?? "-", result: describeResult(answer) }), String(answer.result ?? "").split(",")[0]),
        done: (done) => addResult(dialog, doneLine(done), "done"),
    });
}

async function submitting(button, action) {
    button.disabled = true;
    try {
        await action();
    } finally {
        button.disabled = false;
    }
}

function setUpSetServer() {
    const dialog = $("#set-server");
    const form = $("form", dialog);
    let macs = [];
    $("#open-set-server").addEventListener("click", () => {
        macs = tickedInOrder();
        $(".targets", dialog).textContent = targetsText(macs);
        openDialog(dialog);
    });
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        const button = $("button[type=submit]", form);
        submitting(button, async () => {
            if (!macs.length) {
                setMessage(dialog, t("targets.none"), { bad: true });
                return;
            }
            try {
                const { body } = await post("/api/set-server", {
                    macs,
                    address: form.address.value.trim(),
                    port: portValue(form.port.value),
                });
                followJob(dialog, body.job, t("action.setServer"));
            } catch (error) {
                setMessage(dialog, errorText(error), { bad: true });
            }
        });
    });
}

function setUpSetClient() {
    const dialog = $("#set-client");
    const form = $("form", dialog);
    const anyway = $("button.anyway", form);
    let mac = null;
    $("#open-set-client").addEventListener("click", () => {
        const macs = tickedInOrder();
        mac = macs.length === 1 ? macs[0] : null;
        anyway.hidden = true;
        $(".targets", dialog).textContent =
            macs.length === 1 ? targetsText(macs) : macs.length ? t("targets.exactlyOne", { n: macs.length }) : t("targets.none");
        const terminal = mac ? terminalOf(mac) : null;
        if (terminal && !form.address.value) {
            form.address.value = terminal.ip ?? "";
        }
        openDialog(dialog);
    });
    // A refusal was for the values it saw: once they change, the next send
    // is checked again.
    form.addEventListener("input", () => {
        anyway.hidden = true;
    });
    const send = async (force) => {
        if (!mac) {
            setMessage(dialog, $(".targets", dialog).textContent, { bad: true });
            return;
        }
        try {
            const { status, body } = await post(
                "/api/set-client",
                {
                    mac,
                    address: form.address.value.trim(),
                    port: portValue(form.port.value),
                    gateway: form.gateway.value.trim(),
                    mask: form.mask.value.trim(),
                    force,
                },
                { accept: [409] },
            );
            if (status === 409) {
                const reasons = (body && body.refused ? body.refused : []).map(problemText);
                setMessage(dialog, `${t("setClient.refused")}`, { bad: true, items: [...reasons, t("setClient.anyway")] });
                anyway.hidden = false;
                return;
            }
            anyway.hidden = true;
            followJob(dialog, body.job, t("action.setClient"));
        } catch (error) {
            setMessage(dialog, errorText(error), { bad: true });
        }
    };
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        submitting($("button[type=submit]", form), () => send(false));
    });
    anyway.addEventListener("click", () => submitting(anyway, () => send(true)));
}

function setUpSetMode() {
    const dialog = $("#set-mode");
    const form = $("form", dialog);
    $("#open-set-mode").addEventListener("click", () => openDialog(dialog));
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        submitting($("button[type=submit]", form), async () => {
            try {
                const { body } = await post("/api/set-mode", { mode: form.mode.value });
                followJob(dialog, body.job, t("action.setMode"));
            } catch (error) {
                setMessage(dialog, errorText(error), { bad: true });
            }
        });
    });
}

function setUpPlan() {
    const dialog = $("#plan");
    const form = $("form", dialog);
    const send = $("button[type=submit]", form);
    const table = new PlanTable($(".plan-rows", dialog));
    let text = null;
    $("#open-plan").addEventListener("click", () => {
        openDialog(dialog);
        send.disabled = text === null;
    });
    form.file.addEventListener("change", async () => {
        text = null;
        send.disabled = true;
        table.clear();
        setMessage(dialog, "");
        const file = form.file.files[0];
        if (!file) {
            return;
        }
        let content;
        try {
            content = await file.text();
        } catch (error) {
            setMessage(dialog, t("error.file", { reason: errorText(error) }), { bad: true });
            return;
        }
        try {
            const { body } = await post("/api/plan/preview", content, { csv: true });
            table.show(body);
            text = content;
            send.disabled = false;
            showPlanProblems(dialog, body);
        } catch (error) {
            setMessage(dialog, errorText(error), { bad: true });
        }
    });
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        if (text === null) {
            return;
        }
        submitting(send, async () => {
            try {
                const { status, body } = await post("/api/plan/apply", text, { csv: true, accept: [409] });
                if (status === 409) {
                    refusedPlan(dialog, table, body);
                    return;
                }
                setMessage(dialog, t("job.started", { what: t("action.applyPlan"), job: body.job }));
                table.follow(jobs, body.job);
            } catch (error) {
                setMessage(dialog, errorText(error), { bad: true });
            }
        });
    });
}

function showPlanProblems(dialog, preview) {
    const general = (preview.problems || []).map(problemText);
    const rowsWithProblems = (preview.rows || []).filter((row) => (row.problems || []).length).length;
    const items = [...general];
    if (rowsWithProblems) {
        items.push(t("plan.rowsProblems", { n: rowsWithProblems }));
    }
    if (items.length) {
        setMessage(dialog, t("plan.problems"), { bad: true, items });
    }
}

// A 409 of an apply: the problems as the server gave them, nothing sent.
function refusedPlan(dialog, table, body) {
    if (body && Array.isArray(body.rows)) {
        table.show(body);
    }
    const items = [
        ...((body && body.problems) || []).map(problemText),
        ...((body && body.refused) || []).map(problemText),
    ];
    setMessage(dialog, t("plan.refused"), { bad: true, items });
}

function setUpAssign() {
    const dialog = $("#assign");
    const form = $("form", dialog);
    const send = $("button[type=submit]", form);
    const check = $("button.check", form);
    const table = new PlanTable($(".plan-rows", dialog));
    let macs = [];
    let checked = null;
    const request = () => ({
        macs,
        first: form.first.value.trim(),
        port: portValue(form.port.value),
        gateway: form.gateway.value.trim(),
        mask: form.mask.value.trim(),
    });
    $("#open-assign").addEventListener("click", () => {
        macs = tickedInOrder();
        $(".targets", dialog).textContent = targetsText(macs);
        checked = null;
        send.disabled = true;
        table.clear();
        openDialog(dialog);
    });
    // The plan that Send applies is the one shown: a change of a value
    // asks for another check.
    form.addEventListener("input", () => {
        if (checked !== null) {
            checked = null;
            send.disabled = true;
            setMessage(dialog, t("assign.checkFirst"));
        }
    });
    check.addEventListener("click", () =>
        submitting(check, async () => {
            if (!macs.length) {
                setMessage(dialog, t("targets.none"), { bad: true });
                return;
            }
            setMessage(dialog, "");
            const body = request();
            try {
                const { body: preview } = await post("/api/assign/preview", body);
                table.show(preview);
                checked = JSON.stringify(body);
                send.disabled = false;
                showPlanProblems(dialog, preview);
            } catch (error) {
                setMessage(dialog, errorText(error), { bad: true });
            }
        }),
    );
    form.addEventListener("submit", (event) => {
        event.preventDefault();
        if (checked === null) {
            setMessage(dialog, t("assign.checkFirst"));
            return;
        }
        submitting(send, async () => {
            try {
                const { status, body } = await post("/api/assign/apply", JSON.parse(checked), { accept: [409] });
                if (status === 409) {
                    refusedPlan(dialog, table, body);
                    return;
                }
                setMessage(dialog, t("job.started", { what: t("action.assign"), job: body.job }));
                table.follow(jobs, body.job);
            } catch (error) {
                setMessage(dialog, errorText(error), { bad: true });
            }
        });
    });
}

function setUpHistory() {
    const dialog = $("#history");
    const body = $("tbody", dialog);
    const load = async () => {
        setMessage(dialog, "");
        try {
            const history = await getJson("/api/history");
            body.replaceChildren();
            const entries = history.entries || [];
            if (!entries.length) {
                setMessage(dialog, t("history.empty"));
            }
            for (const entry of entries) {
                const tr = document.createElement("tr");
                const who = [entry.session, entry.client].filter((part) => part).join(" ");
                const terminals = Array.isArray(entry.terminals) ? entry.terminals.join(", ") : String(entry.terminals ?? "");
                for (const value of [entry.time, who, entry.command, terminals, resultText(entry.result)]) {
                    const td = document.createElement("td");
                    td.textContent = value ?? "";
                    tr.append(td);
                }
                body.append(tr);
            }
        } catch (error) {
            setMessage(dialog, errorText(error), { bad: true });
        }
    };
    $("#open-history").addEventListener("click", () => {
        body.replaceChildren();
        dialog.showModal();
        load();
    });
    $("button.refresh", dialog).addEventListener("click", load);
}

// ---- the page's own controls ----

function setUpControls() {
    for (const close of document.querySelectorAll("dialog button.close")) {
        close.addEventListener("click", () => close.closest("dialog").close());
    }
    $("#search").addEventListener("click", (event) =>
        submitting(event.currentTarget, async () => {
            try {
                const { body } = await post("/api/search", {});
                view.progress = { job: body.job, text: t("action.search") };
                showProgress();
            } catch (error) {
                showAlert(errorText(error));
            }
        }),
    );
    let filterTimer = 0;
    $("#filter").addEventListener("input", (event) => {
        clearTimeout(filterTimer);
        filterTimer = setTimeout(() => {
            view.filter = event.target.value;
            $("#viewport").scrollTop = 0;
            showSort();
            loadList();
        }, 120);
    });
    for (const button of document.querySelectorAll(".header [data-sort]")) {
        button.addEventListener("click", () => {
            const column = button.dataset.sort;
            if (view.sort === column) {
                view.order = view.order === "asc" ? "desc" : "asc";
            } else {
                view.sort = column;
                view.order = "asc";
            }
            showSort();
            loadList();
        });
    }
    $("#select-all").addEventListener("change", (event) => {
        for (const mac of shownMacs()) {
            if (event.target.checked) {
                list.ticked.add(mac);
            } else {
                list.ticked.delete(mac);
            }
        }
        // The boxes in view follow at once, not at the next frame, so that
        // what the page shows is what a command would take.
        list.render();
        showTicked();
    });
    const languageSelect = $("#language");
    languageSelect.value = language();
    languageSelect.addEventListener("change", () => {
        setLanguage(languageSelect.value);
        retranslate();
    });
}

function retranslate() {
    translateDocument();
    showSort();
    showCount();
    showProgress();
    showQueue();
    showVersion();
    list.invalidate();
}

function showVersion() {
    const session = view.session;
    $("#version").textContent = session ? t("version", { version: session.version ?? "", listen: session.listen ?? "" }) : "";
}

async function main() {
    chooseLanguage();
    setUpControls();
    setUpSetServer();
    setUpSetClient();
    setUpSetMode();
    setUpPlan();
    setUpAssign();
    setUpHistory();
    retranslate();
    try {
        view.session = await startSession();
    } catch (error) {
        showAlert(errorText(error));
        return;
    }
    showVersion();
    startEvents();
    loadQueue();
    loadList();
}

main();
