// The list of terminals: only the rows in view are in the document. A pool of
// row elements is laid over a sizer as tall as the whole list, and a scroll
// moves the pool rather than building rows, so 10 000 terminals scroll as 30.
// Row i always lands in pool slot i % size, so a row that stays in view keeps
// its element (and the focus on its tick box) while the others move.

import { t, resultText } from "./i18n.js";

const overscan = 6;

export class TerminalList {
    constructor({ viewport, sizer, onToggle, cellsOf }) {
        this.viewport = viewport;
        this.sizer = sizer;
        this.onToggle = onToggle;
        this.cellsOf = cellsOf;
        this.rows = [];
        this.ticked = new Set();
        this.results = new Map();
        this.pool = [];
        this.rowHeight = 32;
        this.pending = false;
        this.viewport.addEventListener("scroll", () => this.schedule(), { passive: true });
        new ResizeObserver(() => {
            this.measure();
            this.schedule();
        }).observe(this.viewport);
        this.viewport.addEventListener("keydown", (event) => this.onKey(event));
        this.viewport.addEventListener("change", (event) => {
            const box = event.target.closest("input[type=checkbox]");
            if (box) {
                this.onToggle(box.dataset.mac, box.checked);
            }
        });
        this.measure();
    }

    measure() {
        const value = parseFloat(getComputedStyle(this.viewport).getPropertyValue("--row-height"));
        if (value > 0 && value !== this.rowHeight) {
            this.rowHeight = value;
            this.sizer.style.height = `${this.rows.length * this.rowHeight}px`;
            this.invalidate();
        }
    }

    setRows(rows) {
        this.rows = rows;
        this.viewport.closest("[role=table]")?.setAttribute("aria-rowcount", String(rows.length + 1));
        this.sizer.style.height = `${rows.length * this.rowHeight}px`;
        this.invalidate();
    }

    // Every slot is drawn again at the next frame (new data, a new language).
    invalidate() {
        for (const slot of this.pool) {
            slot.dirty = true;
        }
        this.schedule();
    }

    schedule() {
        if (!this.pending) {
            this.pending = true;
            requestAnimationFrame(() => {
                this.pending = false;
                this.render();
            });
        }
    }

    makeSlot() {
        const row = document.createElement("div");
        row.className = "row";
        row.setAttribute("role", "row");
        const tickCell = document.createElement("div");
        tickCell.className = "cell tick";
        tickCell.setAttribute("role", "cell");
        const box = document.createElement("input");
        box.type = "checkbox";
        tickCell.append(box);
        row.append(tickCell);
        const cells = [];
        for (const name of ["ip", "mac", "interface", "answers", "state", "result"]) {
            const cell = document.createElement("div");
            cell.className = `cell ${name}`;
            cell.setAttribute("role", "cell");
            row.append(cell);
            cells.push(cell);
        }
        this.sizer.append(row);
        return { row, box, cells, index: -1, dirty: true };
    }

    render() {
        const height = this.viewport.clientHeight || 1;
        const first = Math.max(0, Math.floor(this.viewport.scrollTop / this.rowHeight) - overscan);
        const last = Math.min(this.rows.length, Math.ceil((this.viewport.scrollTop + height) / this.rowHeight) + overscan);
        const size = Math.ceil(height / this.rowHeight) + 2 * overscan + 1;
        while (this.pool.length < size) {
            this.pool.push(this.makeSlot());
        }
        const focused = this.pool.find((slot) => slot.row.contains(document.activeElement));
        const focusedMac = focused ? focused.box.dataset.mac : null;
        const count = this.pool.length;
        for (let s = 0; s < count; s++) {
            const slot = this.pool[s];
            // The row of this slot: the one in [first, last) whose remainder
            // is s, if any.
            const index = first + ((s - (first % count) + count) % count);
            if (index >= last) {
                slot.row.hidden = true;
                slot.index = -1;
                continue;
            }
            if (slot.index !== index || slot.dirty) {
                this.fill(slot, index);
            } else {
                this.fillState(slot, this.rows[index]);
            }
        }
        // A focused tick box whose row scrolled away, or that now stands for
        // another terminal, gives the focus back to the list itself.
        if (focused && (focused.row.hidden || focused.box.dataset.mac !== focusedMac)) {
            this.viewport.focus({ preventScroll: true });
        }
    }

    fill(slot, index) {
        const terminal = this.rows[index];
        slot.index = index;
        slot.dirty = false;
        slot.row.hidden = false;
        slot.row.style.transform = `translateY(${index * this.rowHeight}px)`;
        slot.row.setAttribute("aria-rowindex", String(index + 2));
        slot.box.dataset.mac = terminal.mac;
        slot.box.dataset.index = String(index);
        slot.box.setAttribute("aria-label", terminal.mac);
        const values = this.cellsOf(terminal);
        for (let c = 0; c < slot.cells.length - 1; c++) {
            slot.cells[c].textContent = values[c];
        }
        slot.row.classList.toggle("missing", terminal.state === "missing");
        this.fillState(slot, terminal);
    }

    // What changes without new data: the tick and the last result.
    fillState(slot, terminal) {
        slot.box.checked = this.ticked.has(terminal.mac);
        slot.row.classList.toggle("ticked", slot.box.checked);
        const result = this.results.get(terminal.mac);
        const cell = slot.cells[slot.cells.length - 1];
        const text = result ? describeResult(result) : "";
        if (cell.textContent !== text) {
            cell.textContent = text;
            cell.dataset.result = result ? String(result.result).split(",")[0] : "";
        }
    }

    // Up and down from a tick box go to the next row's tick box, scrolling
    // it into view; the list scrolls with the keys as any scroll box does.
    onKey(event) {
        const box = event.target.closest?.("input[type=checkbox]");
        if (!box || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) {
            return;
        }
        event.preventDefault();
        const next = Number(box.dataset.index) + (event.key === "ArrowDown" ? 1 : -1);
        if (next < 0 || next >= this.rows.length) {
            return;
        }
        this.focusRow(next);
    }

    focusRow(index) {
        const top = index * this.rowHeight;
        const bottom = top + this.rowHeight;
        if (top < this.viewport.scrollTop) {
            this.viewport.scrollTop = top;
        } else if (bottom > this.viewport.scrollTop + this.viewport.clientHeight) {
            this.viewport.scrollTop = bottom - this.viewport.clientHeight;
        }
        this.render();
        const slot = this.pool.find((candidate) => candidate.index === index);
        if (slot) {
            slot.box.focus({ preventScroll: true });
        }
    }
}

// An answer in the tool's words: its result, or the reason where the reason
// says the result and more ("moved, answers from 198.18.2.3"), and a refusal's
// status.
export function describeResult(answer) {
    const word = String(answer.result ?? "");
    const reason = String(answer.reason ?? "");
    let text = resultText(word);
    if (reason && reason !== word) {
        text = reason.startsWith(word) ? resultText(reason) : `${text} (${reason})`;
    } else if (word === "moved" && answer.ip) {
        text += ` → ${answer.ip}`;
    }
    if (answer.status !== undefined && answer.status !== null && word.startsWith("refused")) {
        text += ` (status ${answer.status})`;
    }
    return text;
}

// The inventory's state, where the terminal answered from before, and a MAC
// that answered from two addresses, as the tool flags it.
export function stateText(terminal) {
    const parts = [];
    if (terminal.state !== null && terminal.state !== undefined) {
        parts.push(String(terminal.state));
    }
    if (terminal.previous_ip) {
        parts.push(t("moved.from", { ip: terminal.previous_ip }));
    }
    if (terminal.shared_mac) {
        parts.push("shared MAC");
    }
    return parts.join(", ");
}
