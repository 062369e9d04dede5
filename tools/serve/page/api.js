// The page's one way to the server: the session's CSRF value on every change,
// and every failure turned into an Error whose message a person can read.

import { t } from "./i18n.js";

let csrf = null;

export class ApiError extends Error {
    constructor(message, status, body) {
        super(message);
        this.status = status;
        this.body = body;
    }
}

async function readBody(response) {
    const text = await response.text();
    try {
        return text ? JSON.parse(text) : null;
    } catch {
        return text;
    }
}

function failure(response, body) {
    if (response.status === 401) {
        return new ApiError(t("error.session"), 401, body);
    }
    if (response.status === 413) {
        return new ApiError(t("error.tooLarge"), 413, body);
    }
    const reason =
        body && typeof body === "object" && body.error ? body.error : typeof body === "string" && body ? body : response.statusText;
    return new ApiError(t("error.http", { status: response.status, reason }), response.status, body);
}

async function send(path, options) {
    let response;
    try {
        response = await fetch(path, { credentials: "same-origin", cache: "no-store", ...options });
    } catch (error) {
        if (error.name === "AbortError") {
            throw error;
        }
        throw new ApiError(t("error.network", { reason: error.message }), 0, null);
    }
    const body = await readBody(response);
    return { response, body };
}

export async function getJson(path, signal) {
    const { response, body } = await send(path, { signal });
    if (!response.ok) {
        throw failure(response, body);
    }
    return body;
}

export async function startSession() {
    const session = await getJson("/api/session");
    csrf = session.csrf;
    return session;
}

// A change. The answer's status is the caller's business where the contract
// gives it a meaning (409: a check refused, nothing sent); any other failure
// is thrown.
export async function post(path, payload, { csv = false, accept = [] } = {}) {
    const headers = { "X-Ostrabel-CSRF": csrf ?? "" };
    headers["Content-Type"] = csv ? "text/csv; charset=utf-8" : "application/json";
    const { response, body } = await send(path, {
        method: "POST",
        headers,
        body: csv ? payload : JSON.stringify(payload),
    });
    if (response.ok || accept.includes(response.status)) {
        return { status: response.status, body };
    }
    throw failure(response, body);
}

// The event stream: one per page. EventSource reconnects by itself; the
// caller hears when it is lost and when it is back, to fetch what it missed.
export function openEvents(handlers, { onLost, onBack }) {
    const source = new EventSource("/api/events");
    let lost = false;
    source.onopen = () => {
        if (lost) {
            lost = false;
            onBack();
        }
    };
    source.onerror = () => {
        if (!lost) {
            lost = true;
            onLost();
        }
    };
    for (const [name, handler] of Object.entries(handlers)) {
        source.addEventListener(name, (event) => {
            let data;
            try {
                data = JSON.parse(event.data);
            } catch {
                return;
            }
            handler(data);
        });
    }
    return source;
}
