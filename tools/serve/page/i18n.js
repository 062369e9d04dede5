// The page's texts in English and Chinese. The Chinese names of the actions
// and fields are the window's own texts, so that a technician who knows the
// window finds the same words here. Results and reasons come from the server
// in the tool's words and are shown as they come; the Chinese page adds a
// gloss after the few fixed result words.

const texts = {
    en: {
        "page.title": "Ostrabel",
        "page.heading": "Ostrabel terminals",
        "language": "Language",
        "actions": "Actions",
        "action.search": "Search",
        "action.setServer": "Set server address",
        "action.setClient": "Set client address",
        "action.setMode": "Set mode",
        "action.applyPlan": "Apply plan",
        "action.assign": "Assign addresses",
        "action.exportCsv": "Export CSV",
        "action.exportJson": "Export JSON",
        "action.history": "History",
        "field.address": "Address",
        "field.firstAddress": "Address",
        "field.port": "Port",
        "field.gateway": "Gateway",
        "field.mask": "Mask",
        "field.mode": "Mode",
        "field.plan": "Plan (CSV file)",
        "mode.client": "Client",
        "mode.server": "Server",
        "button.send": "Send",
        "button.sendAnyway": "Send anyway",
        "button.check": "Check",
        "button.close": "Close",
        "button.refresh": "Refresh",
        "filter": "Filter",
        "filter.placeholder": "IP, MAC, interface, state",
        "selectAllShown": "Select all shown",
        "count": "{n} terminals",
        "count.one": "1 terminal",
        "ticked": "{n} ticked",
        "column.ip": "IP",
        "column.mac": "MAC",
        "column.interface": "Interface",
        "column.answers": "Answers",
        "column.state": "State",
        "column.result": "Result",
        "column.line": "Line",
        "column.command": "Command",
        "column.values": "Values",
        "column.checks": "Checks",
        "column.time": "Time",
        "column.who": "Who",
        "column.terminals": "Terminals",
        "sort.by": "Sort by {column}",
        "list": "Terminals found",
        "list.empty": "No terminal found yet: Search asks every terminal on the LAN.",
        "list.emptyFiltered": "No terminal matches the filter.",
        "queue": "Queue",
        "queue.idle": "Nothing running.",
        "queue.running": "Running: {command} (#{id}, {by})",
        "queue.waiting": "Waiting: {command} (#{id}, {by})",
        "answers": "Answers",
        "answers.none": "No answers yet.",
        "progress.idle": "Ready.",
        "progress.round": "Round {round}: {count} terminals",
        "job.started": "{what}: sent to the server as job #{job}.",
        "job.done": "Job #{job} ended: {result} (exit code {exit})",
        "targets": "Terminals: {list}",
        "targets.none": "Tick the terminals first: no terminal is ticked.",
        "targets.exactlyOne": "Tick exactly one terminal: {n} are ticked.",
        "setMode.warning":
            "The mode command carries no MAC: every terminal that listens on the port (5002) takes it, " +
            "ticked or not.",
        "setClient.refused": "Refused by the checks, nothing was sent:",
        "setClient.anyway": "Send anyway sends it all the same (the tool's --force).",
        "plan.choose": "Choose a CSV plan: its rows and their checks are shown before anything is sent.",
        "plan.problems": "Problems of the plan:",
        "plan.ok": "ok",
        "plan.rowsProblems": "{n} row(s) have problems; the server refuses the plan while they stand.",
        "plan.refused": "The server refused the plan, nothing was sent:",
        "plan.csv": "The plan as CSV",
        "assign.hint":
            "The ticked terminals get consecutive addresses from Address on, in the order of the list, " +
            "with one gateway and mask. Check shows the plan; Send applies it.",
        "assign.checkFirst": "Check the plan first: Send applies the plan that Check showed.",
        "history.empty": "This server has done nothing yet.",
        "error.session": "No session: open the address that ostrabel serve printed, with its token.",
        "error.network": "The server cannot be reached: {reason}",
        "error.http": "The server answered {status}: {reason}",
        "error.events": "The live connection to the server was lost; trying again.",
        "error.file": "The file cannot be read: {reason}",
        "error.tooLarge": "The request is larger than the server takes (1 MiB).",
        "sent.none": "nothing was sent",
        "version": "ostrabel {version} on {listen}",
        "moved.from": "was {ip}",
        "answer.line": "{ip} {mac}: {result}",
    },
    zh: {
        "page.title": "配置IP",
        "page.heading": "配置IP",
        "language": "语言",
        "actions": "操作",
        "action.search": "广播查找设备",
        "action.setServer": "设置服务端IP",
        "action.setClient": "设置客户端IP",
        "action.setMode": "终端模式：设置",
        "action.applyPlan": "应用计划",
        "action.assign": "分配地址",
        "action.exportCsv": "导出 CSV",
        "action.exportJson": "导出 JSON",
        "action.history": "历史记录",
        "field.address": "服务端IP",
        "field.firstAddress": "起始IP",
        "field.port": "服务端端口",
        "field.gateway": "网关",
        "field.mask": "子网掩码",
        "field.mode": "终端模式",
        "field.plan": "计划（CSV 文件）",
        "mode.client": "客户端",
        "mode.server": "服务端",
        "button.send": "发送",
        "button.sendAnyway": "仍然发送",
        "button.check": "检查",
        "button.close": "关闭",
        "button.refresh": "刷新",
        "filter": "筛选",
        "filter.placeholder": "IP、MAC、网卡、状态",
        "selectAllShown": "全选显示的终端",
        "count": "{n} 台终端",
        "count.one": "1 台终端",
        "ticked": "已选 {n} 台",
        "column.ip": "IP",
        "column.mac": "MAC",
        "column.interface": "网卡",
        "column.answers": "应答次数",
        "column.state": "状态",
        "column.result": "结果",
        "column.line": "行",
        "column.command": "命令",
        "column.values": "参数",
        "column.checks": "检查",
        "column.time": "时间",
        "column.who": "操作者",
        "column.terminals": "终端",
        "sort.by": "按{column}排序",
        "list": "终端列表",
        "list.empty": "尚未找到终端：广播查找设备会询问局域网上的每台终端。",
        "list.emptyFiltered": "没有终端符合筛选条件。",
        "queue": "队列",
        "queue.idle": "没有正在执行的命令。",
        "queue.running": "正在执行：{command}（#{id}，{by}）",
        "queue.waiting": "等待中：{command}（#{id}，{by}）",
        "answers": "应答",
        "answers.none": "尚无应答。",
        "progress.idle": "就绪。",
        "progress.round": "第 {round} 轮：{count} 台终端",
        "job.started": "{what}：已交给服务器，任务 #{job}。",
        "job.done": "任务 #{job} 结束：{result}（退出码 {exit}）",
        "targets": "终端：{list}",
        "targets.none": "请选择一台设备：尚未勾选终端。",
        "targets.exactlyOne": "一次只能操作一台设备：已勾选 {n} 台。",
        "setMode.warning": "模式命令不带 MAC：端口（5002）上的每台终端都会执行它，无论是否勾选。",
        "setClient.refused": "检查未通过，未发送任何命令：",
        "setClient.anyway": "“仍然发送”照样发送（即命令行工具的 --force）。",
        "plan.choose": "选择一个 CSV 计划：发送之前先显示每一行及其检查结果。",
        "plan.problems": "计划的问题：",
        "plan.ok": "通过",
        "plan.rowsProblems": "{n} 行有问题；问题未解决之前服务器拒绝执行该计划。",
        "plan.refused": "服务器拒绝了该计划，未发送任何命令：",
        "plan.csv": "CSV 格式的计划",
        "assign.hint": "勾选的终端按列表顺序从起始IP开始获得连续的地址，使用同一网关和子网掩码。“检查”显示计划，“发送”执行计划。",
        "assign.checkFirst": "请先检查计划：“发送”执行“检查”显示的计划。",
        "history.empty": "此服务器尚未执行任何操作。",
        "error.session": "没有会话：请打开 ostrabel serve 打印的地址（带令牌）。",
        "error.network": "无法连接服务器：{reason}",
        "error.http": "服务器返回 {status}：{reason}",
        "error.events": "与服务器的实时连接已断开，正在重试。",
        "error.file": "无法读取文件：{reason}",
        "error.tooLarge": "请求超过服务器接受的大小（1 MiB）。",
        "sent.none": "未发送任何命令",
        "version": "ostrabel {version}，地址 {listen}",
        "moved.from": "原地址 {ip}",
        "answer.line": "{ip} {mac}：{result}",
    },
};

// The set-client form names the terminal's own settings, which the window
// labels apart from the server's.
const clientFields = {
    en: {},
    zh: { "field.address": "客户端IP", "field.port": "客户端端口" },
};

// The tool's result words, glossed on the Chinese page.
const resultGloss = {
    accepted: "已接受",
    refused: "被拒绝",
    "no answer": "无应答",
    late: "迟到的应答",
    moved: "已移动",
    "in use": "已被占用",
    done: "完成",
    failed: "失败",
};

const storageKey = "ostrabel.language";
let current = "en";

export function chooseLanguage() {
    let stored = null;
    try {
        stored = window.localStorage.getItem(storageKey);
    } catch {
        // Storage can be off (a private window); the browser's language holds.
    }
    if (stored === "en" || stored === "zh") {
        current = stored;
        return current;
    }
    const preferred = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language];
    current = "en";
    for (const tag of preferred) {
        const lower = String(tag || "").toLowerCase();
        if (lower.startsWith("zh")) {
            current = "zh";
            break;
        }
        if (lower.startsWith("en")) {
            break;
        }
    }
    return current;
}

export function setLanguage(language) {
    current = language === "zh" ? "zh" : "en";
    try {
        window.localStorage.setItem(storageKey, current);
    } catch {
        // Not remembered then, but the switch still holds for this visit.
    }
}

export function language() {
    return current;
}

export function t(key, params = {}, scope = null) {
    const scoped = scope === "client" ? clientFields[current][key] : undefined;
    const template = scoped ?? texts[current][key] ?? texts.en[key] ?? key;
    return template.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

export function countText(n) {
    return n === 1 ? t("count.one") : t("count", { n });
}

// A result as the tool words it; the Chinese page adds the gloss of its
// first word where it has one.
export function resultText(result) {
    const text = String(result ?? "");
    if (current !== "zh") {
        return text;
    }
    const head = Object.keys(resultGloss)
        .filter((word) => text === word || text.startsWith(word + ","))
        .sort((a, b) => b.length - a.length)[0];
    return head ? `${text}（${resultGloss[head]}）` : text;
}

// Fills every element that names a text key: data-i18n for its text,
// data-i18n-label for its accessible name, data-i18n-placeholder.
export function translateDocument(root = document) {
    document.documentElement.lang = current === "zh" ? "zh-CN" : "en";
    document.title = t("page.title");
    for (const element of root.querySelectorAll("[data-i18n]")) {
        element.textContent = t(element.dataset.i18n, {}, element.dataset.i18nScope || null);
    }
    for (const element of root.querySelectorAll("[data-i18n-label]")) {
        element.setAttribute("aria-label", t(element.dataset.i18nLabel));
    }
    for (const element of root.querySelectorAll("[data-i18n-placeholder]")) {
        element.setAttribute("placeholder", t(element.dataset.i18nPlaceholder));
    }
}
