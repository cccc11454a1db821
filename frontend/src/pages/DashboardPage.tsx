import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { api, errorText } from "../ipc";
import type { ActiveGiveawayView, ActivityEntry, ChatMessageEvent, RuntimeStatus } from "../ipc/types";
import { ErrorLine } from "../ui/ErrorLine";
import { useEvent } from "../ui/useEvent";
import { useLoad } from "../ui/useLoad";

/** The most activity entries the page holds; older ones fall off the end. */
export const ACTIVITY_LIMIT = 100;
/** Chat lines kept from before the newest one. */
const CHAT_KEEP = 40;

const KIND_LABELS: Record<string, string> = {
  command: "Command",
  timer: "Timer",
  automation: "Automation",
  media: "Media",
  giveaway: "Giveaway",
  chat: "Chat",
};

export function activityKindLabel(kind: string): string {
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
}

/** The entry's time of day in the user's locale, two digits each; empty when it cannot be read. */
export function formatActivityTime(at: string): string {
  try {
    const d = new Date(at);
    if (Number.isNaN(d.getTime())) return "";
    return d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch {
    return "";
  }
}

/** Where an entry's "Open" leads inside the application: its page, naming the record when there is one. */
export function activityHref(entry: Pick<ActivityEntry, "path" | "entityId">): string {
  // Only paths inside the application; anything else falls back to the dashboard.
  const path = typeof entry.path === "string" && /^\/(?!\/)/.test(entry.path) ? entry.path : "/";
  return entry.entityId ? `${path}?id=${encodeURIComponent(entry.entityId)}` : path;
}

// A long channel name steps down a size so it reads whole instead of breaking inside the tile.
function statValueClass(text: string): string {
  return text.length > 12 ? "value long" : "value";
}

interface ChatLine extends ChatMessageEvent {
  key: number;
}

interface HeldEntry {
  key: number;
  entry: ActivityEntry;
}

interface DashboardProps {
  status: RuntimeStatus | null;
  refreshStatus: () => void;
}

export function DashboardPage({ status, refreshStatus }: DashboardProps) {
  const connected = status?.connected === true;
  const [giveaway, setGiveaway] = useState<ActiveGiveawayView | null>(null);
  // The chat log lives in a ref and a counter asks for a render: a line costs a push, and a burst of lines
  // delivered together renders (and lays out) once.
  const chatLines = useRef<ChatLine[]>([]);
  const [chatVersion, setChatVersion] = useState(0);
  const chat = chatLines.current;
  const [activity, setActivity] = useState<HeldEntry[]>([]);
  const [chatText, setChatText] = useState("");
  const [error, setError] = useState("");
  const chatKey = useRef(0);
  const chatLog = useRef<HTMLDivElement>(null);
  // The log follows new lines while the user is reading its end, and stays put while they scroll back.
  const followChat = useRef(true);
  const entryKey = useRef(0);
  // Without an answer the panel cannot tell whether a giveaway runs; its error line says so instead of guessing.
  const giveawayLoad = useLoad(
    () => api.getActiveGiveaway(),
    (view) => setGiveaway(view ?? null),
  );
  const loadGiveaway = giveawayLoad.reload;

  useEvent("giveaway-updated", () => void loadGiveaway());
  useEvent("status-changed", () => refreshStatus());
  useEvent("chat-message", (payload) => {
    const line = { user: String(payload?.user ?? ""), message: String(payload?.message ?? ""), key: chatKey.current++ };
    const lines = chatLines.current;
    lines.push(line);
    if (lines.length > CHAT_KEEP + 1) lines.shift();
    setChatVersion((v) => v + 1);
  });
  useEvent("activity-log", (payload) => {
    if (!payload || typeof payload !== "object") return;
    const held = { key: entryKey.current++, entry: payload };
    setActivity((prev) => [held, ...prev].slice(0, ACTIVITY_LIMIT));
  });

  useLayoutEffect(() => {
    const log = chatLog.current;
    if (log && followChat.current) log.scrollTop = log.scrollHeight;
  }, [chatVersion]);

  // A window resize rewraps the lines; a log that was following stays at its end.
  useEffect(() => {
    const log = chatLog.current;
    if (!log || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (followChat.current) log.scrollTop = log.scrollHeight;
    });
    observer.observe(log);
    return () => observer.disconnect();
  }, []);

  const toggleConnection = async () => {
    setError("");
    try {
      if (connected) await api.disconnectBot();
      else await api.connectBot();
      refreshStatus();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const send = async () => {
    const text = chatText.trim();
    if (text === "") return;
    try {
      await api.sendChat(text);
      setChatText("");
    } catch {
      // A refused message stays in the field; the core's activity feed tells what was sent.
    }
  };

  const giveawayAction = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch {
      return;
    }
    await loadGiveaway();
  };

  return (
    <>
      <div className="page-head">
        <div>
          <h1>Dashboard</h1>
          <p className="subtitle">Connection, giveaways, and a quick peek at chat.</p>
        </div>
        <button type="button" className="btn btn-primary" onClick={toggleConnection}>
          {connected ? "Disconnect" : "Connect bot"}
        </button>
      </div>
      {error !== "" ? <p className="error-line">{error}</p> : null}

      <div className="grid-3">
        <div className="panel stat">
          <div className="label">Status</div>
          <div className="value">{connected ? (status?.reconnecting ? "Reconnecting…" : "Connected") : "Offline"}</div>
        </div>
        <div className="panel stat">
          <div className="label">Channel</div>
          <div className={statValueClass(`#${status?.channel || "—"}`)}>#{status?.channel || "—"}</div>
        </div>
        <div className="panel stat">
          <div className="label">Stream</div>
          <div className="value">{status?.live ? "LIVE" : "Offline"}</div>
        </div>
      </div>

      <div className="grid-2">
        <section className="panel">
          <h2>Active giveaway</h2>
          {giveawayLoad.loadFailed ? (
            <ErrorLine text={giveawayLoad.error} onRetry={() => void loadGiveaway()} />
          ) : giveaway ? (
            <>
              <p className="giveaway-line">
                <strong>{giveaway.giveaway.title}</strong> — {giveaway.entryCount} entered
              </p>
              <p className="giveaway-cmds">
                Type <code>{giveaway.giveaway.entryCommand}</code> to enter · draw with{" "}
                <code>{giveaway.giveaway.drawCommand}</code>
              </p>
              <div className="btn-row">
                <button type="button" className="btn btn-accent" onClick={() => giveawayAction(api.drawGiveaway)}>
                  Pick winner
                </button>
                <button type="button" className="btn btn-ghost" onClick={() => giveawayAction(api.stopGiveaway)}>
                  Stop
                </button>
              </div>
            </>
          ) : (
            <div className="empty">No giveaway running. Start one from Giveaways.</div>
          )}
        </section>

        <section className="panel">
          <h2>Say something</h2>
          <div className="chat-form">
            <input
              className="input"
              value={chatText}
              placeholder="Send a chat message as the bot"
              aria-label="Chat message"
              onChange={(e) => setChatText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void send();
                }
              }}
            />
            <button
              type="button"
              className="btn btn-primary"
              disabled={!connected || chatText.trim() === ""}
              onClick={() => void send()}
            >
              Send
            </button>
          </div>
          <div
            className="chat-log"
            ref={chatLog}
            onScroll={(e) => {
              const log = e.currentTarget;
              followChat.current = log.scrollHeight - log.scrollTop - log.clientHeight < 8;
            }}
          >
            {chat.length === 0 ? (
              <div className="muted">Chat will appear here.</div>
            ) : (
              chat.map((line) => (
                <div className="chat-line" key={line.key}>
                  <strong>{line.user}</strong>: {line.message}
                </div>
              ))
            )}
          </div>
        </section>
      </div>

      <section className="panel activity-panel">
        <div className="activity-head">
          <h2>Activity</h2>
          <button
            type="button"
            className="btn btn-ghost"
            disabled={activity.length === 0}
            onClick={() => setActivity([])}
          >
            Clear
          </button>
        </div>
        <div className="field-hint">
          Live log of commands, timers, media, giveaways, and automations — newest first.
        </div>
        {activity.length === 0 ? (
          <div className="empty">Nothing yet. Triggers will show up here as they fire.</div>
        ) : (
          <ul className="activity-list">
            {activity.map(({ key, entry }) => {
              const label = activityKindLabel(String(entry.kind));
              return (
                <li className="activity-row" key={key}>
                  <time className="activity-time" dateTime={entry.at}>
                    {formatActivityTime(entry.at)}
                  </time>
                  <span className={`activity-kind kind-${entry.kind}`}>{label}</span>
                  <div className="activity-body">
                    <strong className="activity-title">{entry.title}</strong>
                    {entry.detail ? <span className="activity-detail">{entry.detail}</span> : null}
                  </div>
                  <Link className="btn btn-ghost activity-open" to={activityHref(entry)} title={`Open ${label}`}>
                    Open
                  </Link>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </>
  );
}
