// The events of the jobs that a form started, and the table of a plan's rows
// with their checks and, once applied, their results.

import { t } from "./i18n.js";
import { describeResult } from "./terminal_list.js";

// The stream can bring a job's first answers before the POST that started it
// has its answer, so events of a job that nobody follows yet are kept for a
// while: those of the last few jobs, a bounded number each.
const keptJobs = 4;
const keptEvents = 20000;

export class JobEvents {
    constructor() {
        this.followers = new Map();
        this.early = new Map();
    }

    deliver(kind, event) {
        const follower = this.followers.get(event.job);
        if (follower) {
            follower[kind]?.(event);
            if (kind === "done") {
                this.followers.delete(event.job);
            }
            return;
        }
        let kept = this.early.get(event.job);
        if (!kept) {
            kept = [];
            this.early.set(event.job, kept);
            while (this.early.size > keptJobs) {
                this.early.delete(this.early.keys().next().value);
            }
        }
        if (kept.length < keptEvents) {
            kept.push([kind, event]);
        }
    }

    follow(job, follower) {
        this.followers.set(job, follower);
        const kept = this.early.get(job) || [];
        this.early.delete(job);
        for (const [kind, event] of kept) {
            this.deliver(kind, event);
        }
    }
}

function problemText(problem) {
    if (typeof problem === "string") {
        return problem;
    }
    return problem?.reason ?? problem?.message ?? JSON.stringify(problem);
}

function valuesText(values) {
    if (!values || typeof values !== "object") {
        return "";
    }
    return Object.entries(values)
        .filter(([key, value]) => value !== null && value !== undefined && value !== "" && key !== "mac" && key !== "command")
        .map(([key, value]) => `${key}=${value}`)
        .join(" ");
}

export class PlanTable {
    constructor(container) {
        this.container = container;
        this.rows = [];
    }

    clear() {
        this.container.replaceChildren();
        this.rows = [];
    }

    show(preview) {
        this.clear();
        const table = document.createElement("table");
        const head = table.createTHead().insertRow();
        for (const key of ["column.line", "column.command", "column.mac", "column.values", "column.checks", "column.result"]) {
            const th = document.createElement("th");
            th.scope = "col";
            th.textContent = t(key);
            head.append(th);
        }
        const body = table.createTBody();
        for (const row of preview.rows || []) {
            const tr = body.insertRow();
            const problems = (row.problems || []).map(problemText);
            const cells = [row.line, row.command, row.mac ?? "", valuesText(row.values)];
            for (const value of cells) {
                tr.insertCell().textContent = value ?? "";
            }
            const checks = tr.insertCell();
            checks.className = problems.length ? "problem" : "ok";
            checks.textContent = problems.length ? problems.join("; ") : t("plan.ok");
            const result = tr.insertCell();
            result.className = "row-result";
            this.rows.push({ line: row.line, mac: row.mac || null, command: row.command, result, answers: [] });
        }
        const scroll = document.createElement("div");
        scroll.className = "table-scroll";
        scroll.append(table);
        this.container.append(scroll);
        if (preview.plan) {
            const details = document.createElement("details");
            const summary = document.createElement("summary");
            summary.textContent = t("plan.csv");
            const pre = document.createElement("pre");
            pre.textContent = preview.plan;
            details.append(summary, pre);
            this.container.append(details);
        }
    }

    // Each answer goes to its row: by its line where the server names one,
    // else to the first row of its MAC that has no final result yet (a
    // set-client row's "accepted" is followed by its verify's result), else
    // (a terminal that a mode row reached) to the first mode row.
    follow(jobs, job) {
        for (const row of this.rows) {
            row.answers = [];
            row.final = false;
            row.result.textContent = "";
        }
        jobs.follow(job, {
            answer: (answer) => {
                const row = this.rowFor(answer);
                if (!row) {
                    return;
                }
                row.answers.push(answer);
                row.final = !(row.command === "set-client" && answer.result === "accepted");
                this.showRow(row);
            },
            done: (done) => {
                for (const row of this.rows) {
                    if (!row.answers.length) {
                        row.result.textContent = t("job.done", { job: done.job, result: done.result ?? "", exit: done.exit ?? "-" });
                    }
                }
            },
        });
    }

    rowFor(answer) {
        if (answer.line !== undefined && answer.line !== null) {
            return this.rows.find((row) => String(row.line) === String(answer.line));
        }
        if (answer.mac) {
            const byMac = this.rows.filter((row) => row.mac === answer.mac);
            if (byMac.length) {
                return byMac.find((row) => !row.final) ?? byMac[byMac.length - 1];
            }
        }
        return this.rows.find((row) => !row.mac);
    }

    showRow(row) {
        if (row.mac) {
            row.result.textContent = describeResult(row.answers[row.answers.length - 1]);
            row.result.dataset.result = String(row.answers[row.answers.length - 1].result ?? "").split(",")[0];
            return;
        }
        // A mode row: one line per result word, with its count.
        const counts = new Map();
        for (const answer of row.answers) {
            const word = String(answer.result ?? "");
            counts.set(word, (counts.get(word) || 0) + 1);
        }
        row.result.textContent = [...counts].map(([word, n]) => `${n} ${word}`).join(", ");
    }
}
