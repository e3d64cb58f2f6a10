// The web remote's behaviour: each control with a data-command sends those words to the
// chosen port as a one-line script; the event stream keeps every open page in step. The
// chosen port's kept state (what was last sent, whoever sent it) marks the controls, fills
// the fields and draws the picture of the wall, by the rules lcdwall-serve writes into the
// page (#picture-rules: the virtual wall's own, see wall/PictureRules.h).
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
  showState();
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
        loadState();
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
            if (!kind || !data) {
              continue;
            }
            const event = JSON.parse(data);
            // The wall's state changes are not the log's: it lists commands, losses and returns.
            if (kind !== "state") {
              logEvent(kind, event);
            }
            if (kind === "lost" || kind === "back") {
              await loadPorts();
            }
            if (kind !== "command" && event.port === document.getElementById("port").value) {
              loadState();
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

// --- The chosen port's kept state: marks, fields and the picture of the wall ---

let shown = null;      // the state document last read
let stateBusy = false;  // one request at a time; a change meanwhile asks for one more
let stateAgain = false;
let scroll = null;      // the scrolling caption: {element, unitsPerSecond, startMs}

async function loadState() {
  if (stateBusy) {
    stateAgain = true;
    return;
  }
  stateBusy = true;
  do {
    stateAgain = false;
    const port = document.getElementById("port").value;
    if (!port) {
      shown = null;
      break;
    }
    const response = await fetch("/api/ports/" + encodeURIComponent(port) + "/state",
                                 { headers: authHeaders() }).catch(() => null);
    const doc = response && response.ok ? await response.json().catch(() => null) : null;
    if (doc) {
      shown = doc;
    }
  } while (stateAgain);
  stateBusy = false;
  showState();
}

// Fields take the values last sent unless someone is typing in them: a field changed
// since it was last filled keeps what was typed.
function fillFields(inputs, values) {
  const untouched = inputs.every((input, i) =>
      input.value === (input.dataset.filled ?? input.defaultValue) || input.value === values[i]);
  if (!untouched) {
    return false;
  }
  inputs.forEach((input, i) => {
    input.value = values[i];
    input.dataset.filled = values[i];
  });
  return true;
}

function showState() {
  const port = document.getElementById("port").value;
  const doc = shown && shown.port === port ? shown : null;
  const state = doc ? doc.state : {};
  const set = doc ? doc.set : {};
  // A value is marked only once it was sent: nothing tells what the wall starts with.
  for (const button of document.querySelectorAll("button[data-state]")) {
    const name = button.dataset.state;
    const pressed = name in set && String(state[name]) === button.dataset.value;
    button.setAttribute("aria-pressed", pressed ? "true" : "false");
  }
  const captionSent = "caption_text" in set;
  document.getElementById("caption-sent").textContent =
      captionSent ? "“" + state.caption_text + "”" : text("none yet", "尚未发送");
  if (captionSent) {
    fillFields([document.querySelector("input[name=caption]")], [state.caption_text]);
  }
  for (const fieldset of document.querySelectorAll("fieldset.rect")) {
    const rect = state[fieldset.dataset.state];
    if (fieldset.dataset.state in set && Array.isArray(rect) &&
        fillFields([...fieldset.querySelectorAll("input")], rect.map(String))) {
      updateRectangle(fieldset);
    }
  }
  const picture = document.getElementById("picture");
  picture.dataset.line = doc ? doc.line : "";
  document.getElementById("picture-text").textContent = doc ? doc.picture : "";
  document.getElementById("picture-note").textContent =
      !doc ? text("Nothing read from this port yet.", "尚未读取此串口的状态。")
      : doc.line === "lost"
          ? text("Line lost: this is what was last sent before; the wall may have changed since.",
                 "线路断开：这是断开前最后发送的状态，此后拼接墙可能已改变。")
          : text("What was last sent, by anyone; the controller confirms nothing.",
                 "任何人最后发送的状态；控制器不作确认。");
  drawPicture(doc ? state : null);
}

// --- The picture, by the virtual wall's rules ---

let rules = null;

// In the picture's own namespace, taken from it: the page names no address but its own.
function svgElement(name, attributes, content) {
  const element = document.createElementNS(document.getElementById("wall-picture").namespaceURI, name);
  for (const [key, value] of Object.entries(attributes)) {
    element.setAttribute(key, String(value));
  }
  if (content !== undefined) {
    element.textContent = content;
  }
  return element;
}

// What a rule makes of a value: its own entry, or the rule's for any other value.
function byValue(rule, value) {
  return value !== null && value !== undefined && String(value) in rule.values
      ? rule.values[value] : rule.other;
}

function pictureColour(value, fallback) {
  return rules.colours[Number.isInteger(value) && value < rules.colours.length ? value : fallback];
}

function drawPicture(state) {
  rules = rules || JSON.parse(document.getElementById("picture-rules").textContent);
  const rects = document.getElementById("picture-rects");
  const caption = document.getElementById("picture-caption");
  rects.replaceChildren();
  caption.replaceChildren();
  caption.removeAttribute("data-on");
  if (!state) {
    scroll = null;
    return;
  }
  if (state.led_on) {
    for (const [name, colour] of [["scaler", rules.scaler], ["cut", rules.cut]]) {
      const value = state[name];
      if (!Array.isArray(value)) {
        continue;
      }
      const [x, y, width, height] = value;
      const left = Math.min(x, x + width);
      const top = Math.min(y, y + height);
      rects.append(
          svgElement("rect", { "data-name": name, x: left, y: top, width: Math.abs(width),
                               height: Math.abs(height), fill: "none", stroke: colour,
                               "stroke-width": rules.rectPen }),
          svgElement("text", { x: left + rules.rectLabelOffset[0], y: top + rules.rectLabelOffset[1],
                               "font-size": rules.rectLabel, fill: colour },
                     name + "  " + x + ", " + y + "  " + width + " × " + height));
    }
  }
  if (!state.caption_on) {
    scroll = null;
    return;
  }
  caption.dataset.on = "true";
  const band = byValue(rules.band, state.caption_size);
  const top = byValue(rules.top, state.caption_position) ? 0 : rules.height - band;
  const unitsPerSecond = byValue(rules.unitsPerSecond, state.caption_speed);
  const fill = pictureColour(state.text_colour, rules.defaultText);
  caption.append(svgElement("rect", { id: "picture-band", x: 0, y: top, width: rules.width,
                                      height: band,
                                      fill: pictureColour(state.background_colour,
                                                          rules.defaultBackground) }));
  const line = svgElement("text", { id: "picture-caption-text", y: top + band / 2,
                                    "dominant-baseline": "central",
                                    "font-size": band * rules.textOfBand, fill: fill,
                                    "data-units-per-second": unitsPerSecond },
                          state.caption_text);
  caption.append(line);
  // Still: centred. Scrolling: in at the right edge, out at the left, and round again;
  // still for those who ask for less motion (the words say it scrolls).
  const still = unitsPerSecond <= 0 || state.caption_text === "" ||
      window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (still) {
    line.setAttribute("x", rules.width / 2);
    line.setAttribute("text-anchor", "middle");
    scroll = null;
    return;
  }
  const startMs = scroll ? scroll.startMs : performance.now();
  const first = !scroll;
  scroll = { element: line, unitsPerSecond, startMs };
  line.setAttribute("x", rules.width);
  if (first) {
    requestAnimationFrame(scrollCaption);
  }
}

function scrollCaption(nowMs) {
  if (!scroll) {
    return;
  }
  const travelled = scroll.unitsPerSecond * Math.max(nowMs - scroll.startMs, 0) / 1000;
  const width = scroll.element.getComputedTextLength();
  scroll.element.setAttribute("x", rules.width - travelled % (rules.width + width));
  requestAnimationFrame(scrollCaption);
}

document.addEventListener("DOMContentLoaded", () => {
  setLanguage(language);
  document.getElementById("language").addEventListener("click", () => setLanguage(language === "zh" ? "en" : "zh"));
  document.getElementById("port").addEventListener("change", () => {
    showPortState();
    loadState();
  });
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
