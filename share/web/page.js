// The caller's side of a web call: an 80x25 xterm.js terminal on the
// door server's WebSocket at "door" beside this page. The door's output
// comes as binary frames of UTF-8 (a character may be split between two
// frames, so one streaming decoder reads them all); keys go up as text
// frames, as xterm.js gives them. The name is sent in the URL; without
// it the door server asks for it inside the terminal.
"use strict";

(() => {
  const kFont = '"ArtDesk Mono"';
  // The PC's sixteen colours, so the door's screens look as they do on a
  // PC's display.
  const kTheme = {
    foreground: "#aaaaaa", background: "#000000", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  const form = document.getElementById("call");
  const nameField = document.getElementById("name");
  const connectButton = document.getElementById("connect");
  const status = document.getElementById("status");

  let term = null;
  let socket = null;

  function showState(text, connected) {
    status.textContent = text;
    status.classList.toggle("connected", connected);
  }

  function settle(busy) {
    connectButton.disabled = busy;
    nameField.disabled = busy;
  }

  // ws: or wss: as the page came, on the path beside the page, so a
  // reverse proxy that forwards the page's directory forwards this too.
  function doorUrl(name) {
    const url = new URL("door", location.href);
    url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
    url.hash = "";
    url.search = name === "" ? "" : "?name=" + encodeURIComponent(name);
    return url.href;
  }

  function connect() {
    if (socket !== null) return;
    const name = nameField.value.trim();
    settle(true);
    showState("connecting", false);
    term.reset();
    const decoder = new TextDecoder("utf-8");
    socket = new WebSocket(doorUrl(name));
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      showState("connected", true);
      term.focus();
    };
    socket.onmessage = (event) => {
      if (typeof event.data === "string") {
        term.write(event.data);
      } else {
        term.write(decoder.decode(event.data, { stream: true }));
      }
    };
    socket.onclose = (event) => {
      const rest = decoder.decode();
      if (rest !== "") term.write(rest);
      socket = null;
      // 1000 is the door's own end; anything else is a lost connection
      // or a call the server refused (its reason, when it gave one).
      if (event.code === 1000) {
        showState("disconnected", false);
      } else {
        showState("disconnected: " + (event.reason || "the connection was lost"), false);
      }
      settle(false);
      nameField.focus();
    };
  }

  async function start() {
    // The cells are measured when the terminal opens, so the font must be
    // there first; without it the terminal opens in the browser's own
    // monospace font.
    try {
      await document.fonts.load("16px " + kFont);
    } catch (error) {
      console.warn("the terminal's font did not load:", error);
    }
    term = new Terminal({
      cols: 80,
      rows: 25,
      fontFamily: kFont + ", monospace",
      fontSize: 16,
      theme: kTheme,
      scrollback: 0,
      cursorBlink: true,
      allowProposedApi: false,
    });
    term.open(document.getElementById("terminal"));
    term.onData((data) => {
      if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(data);
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      connect();
    });
    settle(false);
    nameField.focus();
  }

  start();
})();
