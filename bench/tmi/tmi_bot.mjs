// A tmi.js bot that answers "!ping" with "pong for <name>", for bench/chat_pace.sh to compare with.
// tmi.js speaks chat over WebSocket only and the fake Twitch over TLS, so a small bridge in this process
// passes lines between them; it also times each answer as tmi.js gives it (bridge in, bridge out), so the
// extra hop can be told apart from the bot's own time.
//   node tmi_bot.mjs IRC_PORT CA_FILE CHANNEL TOKEN REPORT_FILE
import fs from "node:fs";
import tls from "node:tls";
import tmi from "tmi.js";
import { WebSocketServer } from "ws";

const [ircPort, caFile, channel, token, reportFile] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);
const inBot = [];   // times the "!ping" lines were handed to tmi.js
const botMs = [];   // how long tmi.js took for each answer, bridge to bridge

const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
wss.on("connection", (ws) => {
  const sock = tls.connect({ host: "127.0.0.1", port: Number(ircPort), ca });
  let rest = "";
  sock.on("data", (chunk) => {
    rest += chunk.toString("utf8");
    let at;
    while ((at = rest.indexOf("\n")) >= 0) {
      const line = rest.slice(0, at).replace(/\r$/, "");
      rest = rest.slice(at + 1);
      if (line.endsWith(`PRIVMSG #${channel} :!ping`)) inBot.push(process.hrtime.bigint());
      ws.send(line);
    }
  });
  sock.on("close", () => ws.close());
  ws.on("message", (data) => {
    for (const line of data.toString("utf8").split(/\r?\n/)) {
      if (!line) continue;
      if (line.startsWith(`PRIVMSG #${channel} :pong`) && inBot.length > 0)
        botMs.push(Number(process.hrtime.bigint() - inBot.shift()) / 1e6);
      sock.write(line + "\r\n");
    }
  });
  ws.on("close", () => sock.end());
});

wss.on("listening", () => {
  const client = new tmi.Client({
    options: { skipMembership: true, skipUpdatingEmotesets: true },
    connection: { server: "127.0.0.1", port: wss.address().port, secure: false, reconnect: false },
    identity: { username: "tmibot", password: `oauth:${token}` },
    channels: [channel],
    logger: { info() {}, warn() {}, error() {} },
  });
  client.on("message", (ch, tags, message, self) => {
    if (!self && message.trim() === "!ping") client.say(ch, `pong for ${tags["display-name"]}`).catch(() => {});
  });
  client.connect().catch((e) => console.error(`tmi.js: ${e}`));
});

process.on("SIGTERM", () => {
  fs.writeFileSync(reportFile, JSON.stringify({ botMs }));
  process.exit(0);
});
