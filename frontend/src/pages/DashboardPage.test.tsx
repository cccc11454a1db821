import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from "react-router";
import { describe, expect, it } from "vitest";
import type { RuntimeStatus } from "../ipc/types";
import { installFakeBridge } from "../test/fakeBridge";
import { makeEntry, makeStatus } from "../test/fixtures";
import { DashboardPage, activityHref } from "./DashboardPage";

const fake = installFakeBridge();

function Where() {
  const loc = useLocation();
  return <div data-testid="where">{loc.pathname + loc.search}</div>;
}

function Away() {
  const navigate = useNavigate();
  return <button onClick={() => navigate("/")}>back to dashboard</button>;
}

// The page as the shell shows it, with a way to leave it and come back.
function Harness({ status: initial }: { status: RuntimeStatus | null }) {
  const [status] = useState(initial);
  return (
    <>
      <Routes>
        <Route path="/" element={<DashboardPage status={status} refreshStatus={() => fakeRefresh()} />} />
        <Route path="*" element={<Away />} />
      </Routes>
      <Where />
    </>
  );
}

let refreshes = 0;
function fakeRefresh() {
  refreshes++;
}

async function show(status: RuntimeStatus | null = makeStatus({ connected: true, channel: "nightowl" })) {
  refreshes = 0;
  const view = render(
    <MemoryRouter initialEntries={["/"]}>
      <Harness status={status} />
    </MemoryRouter>,
  );
  await waitFor(() => expect(fake().listeners).toHaveLength(4));
  return view;
}

const emit = (event: string, payload: unknown = null) => act(() => fake().emit(event, payload));

function chatLines(): string[] {
  return [...document.querySelectorAll(".chat-line")].map((el) => el.textContent ?? "");
}

function activityTitles(): string[] {
  return [...document.querySelectorAll(".activity-title")].map((el) => el.textContent ?? "");
}

describe("dashboard feeds", () => {
  it("holds the newest 41 chat lines, oldest at the top", async () => {
    await show();
    act(() => {
      for (let i = 1; i <= 45; i++) fake().emit("chat-message", { user: `User${i}`, message: `message ${i}` });
    });
    const lines = chatLines();
    expect(lines).toHaveLength(41);
    expect(lines[0]).toBe("User5: message 5");
    expect(lines.at(-1)).toBe("User45: message 45");
  });

  it("holds the newest 100 activity entries, newest first; Clear empties the list and is then disabled", async () => {
    await show();
    const clear = screen.getByRole("button", { name: "Clear" }) as HTMLButtonElement;
    expect(clear.disabled).toBe(true);
    act(() => {
      for (let i = 1; i <= 101; i++) fake().emit("activity-log", makeEntry(i));
    });
    const titles = activityTitles();
    expect(titles).toHaveLength(100);
    expect(titles[0]).toBe("Title 101");
    expect(titles.at(-1)).toBe("Title 2");
    expect(clear.disabled).toBe(false);
    fireEvent.click(clear);
    expect(activityTitles()).toHaveLength(0);
    expect(screen.getByText("Nothing yet. Triggers will show up here as they fire.")).toBeTruthy();
    expect(clear.disabled).toBe(true);
  });

  it("starts both feeds empty again after the page is left and shown again", async () => {
    await show();
    emit("chat-message", { user: "a", message: "hi" });
    emit("activity-log", makeEntry(1));
    fireEvent.click(screen.getByRole("link", { name: "Open" }));
    expect(screen.getByTestId("where").textContent).toBe("/commands?id=cmd-1");
    fireEvent.click(screen.getByRole("button", { name: "back to dashboard" }));
    await waitFor(() => expect(fake().listeners).toHaveLength(4));
    expect(screen.getByText("Chat will appear here.")).toBeTruthy();
    expect(screen.getByText("Nothing yet. Triggers will show up here as they fire.")).toBeTruthy();
    // The first visit's subscriptions are gone, not doubled.
    emit("chat-message", { user: "b", message: "again" });
    expect(chatLines()).toEqual(["b: again"]);
  });

  it("shows chat, names and activity texts as text, never as markup", async () => {
    await show();
    emit("chat-message", { user: "<b>Mallory</b>", message: '<img src=x onerror="alert(1)">' });
    emit("activity-log", makeEntry(1, { title: "<i>t</i>", detail: "<script>x</script>" }));
    expect(chatLines()).toEqual(['<b>Mallory</b>: <img src=x onerror="alert(1)">']);
    expect(document.querySelector(".chat-log img, .chat-log b:not(strong), .activity-list i, .activity-list script")).toBeNull();
    expect(activityTitles()).toEqual(["<i>t</i>"]);
  });

  it("labels each kind, shows an unlisted kind as itself, and links to the entry's record", async () => {
    await show();
    const kinds = ["command", "timer", "automation", "media", "giveaway", "chat", "raid_alert"];
    kinds.forEach((kind, i) => emit("activity-log", makeEntry(i, { kind: kind as never })));
    const rows = [...document.querySelectorAll(".activity-row")].reverse();
    const labels = ["Command", "Timer", "Automation", "Media", "Giveaway", "Chat", "raid_alert"];
    rows.forEach((row, i) => {
      const pill = row.querySelector(".activity-kind")!;
      expect(pill.textContent).toBe(labels[i]);
      expect(pill.classList.contains(`kind-${kinds[i]}`)).toBe(true);
      expect(within(row as HTMLElement).getByRole("link", { name: "Open" }).getAttribute("title")).toBe(`Open ${labels[i]}`);
      expect(row.querySelector("time")?.getAttribute("datetime")).toBe("2026-03-01T12:34:56Z");
    });
  });
});

describe("activity links", () => {
  it.each([
    [{ path: "/commands", entityId: "a b" }, "/commands?id=a%20b"],
    [{ path: "/timers", entityId: "x&y=1" }, "/timers?id=x%26y%3D1"],
    [{ path: "/settings", entityId: null }, "/settings"],
    [{ path: "/", entityId: null }, "/"],
    // Only paths inside the application are followed.
    [{ path: "https://example.com/", entityId: null }, "/"],
    [{ path: "//example.com/x", entityId: "1" }, "/?id=1"],
  ])("%j leads to %s", (entry, href) => {
    expect(activityHref(entry)).toBe(href);
  });
});

describe("dashboard chat box", () => {
  const box = () => screen.getByPlaceholderText("Send a chat message as the bot") as HTMLInputElement;
  const send = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;

  it("sends the trimmed text and empties the field only once the core accepted it", async () => {
    let accept!: () => void;
    fake().respond("send_chat", () => new Promise<null>((r) => (accept = () => r(null))));
    await show();
    fireEvent.change(box(), { target: { value: "  hello chat  " } });
    fireEvent.click(send());
    expect(fake().requests("send_chat").map((r) => r.args)).toEqual([{ message: "hello chat" }]);
    expect(box().value).toBe("  hello chat  ");
    await act(async () => accept());
    expect(box().value).toBe("");
  });

  it("Enter with only blanks sends nothing; the button is disabled for blanks or while offline", async () => {
    await show();
    fireEvent.change(box(), { target: { value: "   " } });
    expect(send().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(fake().requests("send_chat")).toHaveLength(0);
  });

  it("Enter while offline sends anyway; the refusal shows nothing and the text stays", async () => {
    fake().fail("send_chat", "Bot is not connected.");
    await show(makeStatus());
    fireEvent.change(box(), { target: { value: "hi" } });
    expect(send().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(fake().requests("send_chat")).toHaveLength(1));
    await act(async () => {});
    expect(box().value).toBe("hi");
    expect(screen.queryByText("Bot is not connected.")).toBeNull();
  });
});

describe("dashboard status and connection", () => {
  it.each([
    [makeStatus({ connected: true, channel: "nightowl", live: true }), ["Connected", "#nightowl", "LIVE"], "Disconnect"],
    [makeStatus({ connecting: true, channel: "nightowl" }), ["Offline", "#nightowl", "Offline"], "Connect bot"],
    // Still running while it gets its connection back: it can be stopped.
    [makeStatus({ connected: true, reconnecting: true, channel: "nightowl" }), ["Reconnecting…", "#nightowl", "Offline"], "Disconnect"],
    [makeStatus(), ["Offline", "#—", "Offline"], "Connect bot"],
    [null, ["Offline", "#—", "Offline"], "Connect bot"],
  ])("tiles and button for %j", async (status, tiles, button) => {
    await show(status);
    expect([...document.querySelectorAll(".stat .value")].map((e) => e.textContent)).toEqual(tiles);
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
  });

  it("shows a failed connect under the head until the next press, and refreshes after success", async () => {
    fake().fail("connect_bot", "Connect Twitch and set a channel first.");
    await show(makeStatus());
    fireEvent.click(screen.getByRole("button", { name: "Connect bot" }));
    expect(await screen.findByText("Connect Twitch and set a channel first.")).toBeTruthy();
    expect(refreshes).toBe(0);
    fake().respond("connect_bot", null);
    fireEvent.click(screen.getByRole("button", { name: "Connect bot" }));
    await waitFor(() => expect(screen.queryByText("Connect Twitch and set a channel first.")).toBeNull());
    await waitFor(() => expect(refreshes).toBe(1));
  });

  it("disconnects when connected, and re-reads the status on every status-changed", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(fake().requests("disconnect_bot")).toHaveLength(1));
    expect(fake().requests("connect_bot")).toHaveLength(0);
    await waitFor(() => expect(refreshes).toBe(1));
    emit("status-changed", makeStatus());
    emit("status-changed", makeStatus());
    expect(refreshes).toBe(3);
  });
});

describe("dashboard giveaway", () => {
  const running = {
    giveaway: { title: "Sub gift", entryCommand: "!join", drawCommand: "!pickwinner" },
    runId: "r1",
    status: "open",
    startedAt: "2026-03-01T12:00:00Z",
    endsAt: null,
    entryCount: 3,
    winners: [],
  };

  it("shows the running giveaway, follows giveaway-updated, and reloads after a draw", async () => {
    let view: unknown = running;
    fake().respond("get_active_giveaway", () => view);
    await show();
    expect(await screen.findByText("Sub gift")).toBeTruthy();
    expect(document.querySelector(".giveaway-line")?.textContent).toBe("Sub gift — 3 entered");
    expect(document.querySelector(".giveaway-cmds")?.textContent).toBe("Type !join to enter · draw with !pickwinner");
    view = { ...running, entryCount: 4 };
    emit("giveaway-updated");
    await waitFor(() => expect(document.querySelector(".giveaway-line")?.textContent).toBe("Sub gift — 4 entered"));
    view = null;
    fireEvent.click(screen.getByRole("button", { name: "Pick winner" }));
    expect(await screen.findByText("No giveaway running. Start one from Giveaways.")).toBeTruthy();
    expect(fake().requests("draw_giveaway")).toHaveLength(1);
  });

  it("a refused draw changes nothing and reloads nothing", async () => {
    fake().respond("get_active_giveaway", running).fail("draw_giveaway", "No one has entered yet.");
    await show();
    await screen.findByText("Sub gift");
    const loads = fake().requests("get_active_giveaway").length;
    fireEvent.click(screen.getByRole("button", { name: "Pick winner" }));
    await waitFor(() => expect(fake().requests("draw_giveaway")).toHaveLength(1));
    await act(async () => {});
    expect(fake().requests("get_active_giveaway")).toHaveLength(loads);
    expect(screen.queryByText("No one has entered yet.")).toBeNull();
    expect(screen.getByText("Sub gift")).toBeTruthy();
  });

  it("a giveaway that cannot be read says so with Retry instead of claiming none runs", async () => {
    fake().fail("get_active_giveaway", "database is locked");
    await show();
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(screen.queryByText("No giveaway running. Start one from Giveaways.")).toBeNull();
    fake().respond("get_active_giveaway", null);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("No giveaway running. Start one from Giveaways.")).toBeTruthy();
  });
});
