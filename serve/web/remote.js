// The web remote's behaviour: each control with a data-command sends those words to the
// chosen port as a one-line script; the event stream keeps every open page in step.
// Loads nothing from anywhere but this server.
"use strict";

const tokenKey = "lcdwall-token";        // kept for this tab only
const languageKey = "lcdwall-language";  // kept across visits
let language = localStorage.getItem(languageKey) ||
    (navigator.language.startsWith("zh") ? "zh" : "en");

function text(en, zh) { return language === "zh" ? zh : en; }

// The address lcdwall-serve logs carries its token (/?token=...): taken once into this
// tab's storage and dropped from the address, so that it stays out of the history, out of
// bookmarks and off the screen.
(function takeTokenFromAddress() {
  const address = new URL(window.location.href);
  const token = address.searchParams.get("token");
  if (token === null) {
    return;
  }
  sessionStorage.setItem(tokenKey, token.trim());
  address.searchParams.delete("token");
  history.replaceState(history.state, "", address.pathname + address.search + address.hash);
})();

function authHeaders() {
  const token = sessionStorage.getItem(tokenKey);
  return token ? { "Authorization": "Bearer " + token } : {};
}

function setLanguage(chosen) {
  language = chosen;
  localStorage.setItem(languageKey, chosen);
  document.documentElement.lang = chosen === "zh" ? "zh-CN" : "en";
  for (const element of document.querySelectorAll("[data-en]")) {
    element.textContent = element.dataset[chosen];
  }
  for (const element of document.querySelectorAll("[data-label-en]")) {
    element.setAttribute("aria-label", chosen === "zh" ? element.dataset.labelZh : element.dataset.labelEn);
  }
  showPortState();
}

function showStatus(message) {
  document.getElementById("status").textContent = message;
}

function needToken() {
  document.getElementById("token-form").hidden = false;
  document.getElementById("token").focus();
  showStatus(text("This server asks for its access token.", "此服务器需要访问令牌。"));
}

// A rectangle's OK button carries the words with the four numbers as they stand.
function updateRectangle(fieldset) {
  const button = fieldset.querySelector("button[data-command]");
  const numbers = [...fieldset.querySelectorAll("input")].map((input) => input.value.trim() || "0");
  button.dataset.command = fieldset.dataset.word + " " + numbers.join(" ");
}

function scriptFor(button) {
  const words = button.dataset.command;
  if (words === "caption") {
    return "caption " + document.querySelector("input[name=caption]").value + "\n";
  }
  return words + "\n";
}

async function send(button) {
  const port = document.getElementById("port").value;
  if (!port) {
    showStatus(text("No port is held.", "没有可用的串口。"));
    return;
  }
  const response = await fetch("/api/ports/" + encodeURIComponent(port) + "/commands", {
    method: "POST",
    headers: Object.assign({ "Content-Type": "text/plain; charset=utf-8" }, authHeaders()),
    body: scriptFor(button),
  }).catch(() => null);
  if (!response) {
    showStatus(text("The server does not answer.", "服务器没有应答。"));
    return;
  }
  if (response.status === 401) {
    needToken();
    return;
  }
  const answer = await response.json().catch(() => ({}));
  if (response.ok) {
    showStatus(text("Sent: ", "已发送：") + answer.sent.join(", "));
  } else {
    showStatus(response.status + ": " + (answer.error || response.statusText));
  }
}

async function loadPorts() {
  const response = await fetch("/api/ports", { headers: authHeaders() }).catch(() => null);
  if (!response) {
    return false;
  }
  if (response.status === 401) {
    needToken();
    return false;
  }
  const ports = await response.json();
  const select = document.getElementById("port");
  const chosen = select.value;
  select.replaceChildren(...ports.map((port) => {
    const option = document.createElement("option");
    option.value = port.name;
    option.textContent = port.name + (port.device !== port.name ? " (" + port.device + ")" : "");
    option.dataset.state = port.state;
    return option;
  }));
  if (ports.some((port) => port.name === chosen)) {
    select.value = chosen;
  }
  showPortState();
  return true;
}

function showPortState() {
  const option = document.getElementById("port").selectedOptions[0];
  const state = document.getElementById("port-state");
  const lost = option && option.dataset.state === "lost";
  state.className = lost ? "lost" : "";
  state.textContent = !option ? "" : lost ? text("line lost", "线路断开") : text("open", "已连接");
}

function logEvent(kind, data) {
  const item = document.createElement("li");
  const senders = { panel: text("panel", "面板"), script: text("script", "脚本"), web: text("web", "网页") };
  item.textContent = new Date().toLocaleTimeString() + " " + data.port + " " +
      (kind === "command" ? data.words + " (" + (senders[data.sender] || data.sender) + ")"
       : kind === "lost" ? text("line lost", "线路断开") : text("line back", "线路恢复"));
  item.dataset.event = kind;
  item.dataset.words = data.words || "";
  const log = document.getElementById("log");
  log.prepend(item);
  while (log.children.length > 50) {
    log.lastChild.remove();
  }
}

// The event stream, read through fetch so that the token can go in a header.
async function followEvents() {
  for (;;) {
    try {
      const response = await fetch("/api/events", { headers: authHeaders() });
      if (response.status === 401) {
        needToken();
        return;
      }
      if (response.ok) {
        document.body.dataset.events = "connected";
        await loadPorts();
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let pending = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) {
            break;
          }
          pending += value;
          let end;
          while ((end = pending.indexOf("\n\n")) >= 0) {
            const block = pending.slice(0, end);
            pending = pending.slice(end + 2);
            const kind = (block.match(/^event: (.*)$/m) || [])[1];
            const data = (block.match(/^data: (.*)$/m) || [])[1];
            // The wall's state changes are not the log's: it lists commands, losses and returns.
            if (kind && data && kind !== "state") {
              logEvent(kind, JSON.parse(data));
              if (kind !== "command") {
                loadPorts();
              }
            }
          }
        }
      }
    } catch (error) {
      // The server went away or the stream was closed; try again below.
    }
    document.body.dataset.events = "reconnecting";
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

document.addEventListener("DOMContentLoaded", () => {
  setLanguage(language);
  document.getElementById("language").addEventListener("click", () => setLanguage(language === "zh" ? "en" : "zh"));
  document.getElementById("port").addEventListener("change", showPortState);
  for (const fieldset of document.querySelectorAll("fieldset.rect")) {
    fieldset.addEventListener("input", () => updateRectangle(fieldset));
    updateRectangle(fieldset);
  }
  document.querySelector("main").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-command]");
    if (button) {
      send(button);
    }
  });
  document.getElementById("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    sessionStorage.setItem(tokenKey, document.getElementById("token").value.trim());
    document.getElementById("token-form").hidden = true;
    showStatus("");
    followEvents();
  });
  followEvents();
});
