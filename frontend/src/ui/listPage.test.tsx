import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { describe, expect, it } from "vitest";
import type { ChatCommand, ChatTimer, CustomVariable, MediaClip } from "../ipc/types";
import { CommandsPage, copyCommand, mediaCell, newCommand } from "../pages/commands/CommandsPage";
import { copyTimer, newTimer, TimersPage } from "../pages/timers/TimersPage";
import { VariablesPage } from "../pages/variables/VariablesPage";
import { copyGiveaway, newGiveaway } from "../pages/giveaways/GiveawaysPage";
import { FakeBridge, installFakeBridge } from "../test/fakeBridge";
import { LIST_PAGE_ROWS } from "./ListPage";

const fake = installFakeBridge();

function Where() {
  const loc = useLocation();
  return <div data-testid="where">{loc.pathname + loc.search}</div>;
}

const discord: ChatCommand = { ...newCommand(), id: "c1", name: "discord", response: "join", mediaId: "m1" };
const hydrate: ChatTimer = { ...newTimer(), id: "t1", name: "Hydrate", message: "drink", intervalMins: 15 };
const clip = { id: "m1", name: "Airhorn", mediaType: "sound" } as MediaClip;

async function show(page: React.ReactElement, at: string, path: string) {
  render(
    <MemoryRouter initialEntries={[at]}>
      <Routes>
        <Route path={path} element={page} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const dialog = () => screen.queryByRole("dialog");
const where = () => screen.getByTestId("where").textContent;
const sent = (cmd: string) => fake().requests(cmd).map((r) => r.args);
const row = (text: string) => screen.getByText(text).closest("tr") as HTMLTableRowElement;
const field = (label: string) => within(dialog()!).getByLabelText(label) as HTMLInputElement;

function commandsCore(list: ChatCommand[] = [discord]) {
  fake().respond("list_commands", () => list).respond("list_media", [clip]).respond("get_overlay_info", null);
}

describe("copy rules", () => {
  it.each([
    ["command", () => copyCommand({ ...discord, enabled: false }), { id: "", name: "discord_copy", enabled: true }],
    ["command, blank name", () => copyCommand({ ...discord, name: "  " }), { name: "" }],
    ["timer", () => copyTimer({ ...hydrate, enabled: false }), { id: "", name: "Hydrate (copy)", enabled: true }],
    ["timer, blank name", () => copyTimer({ ...hydrate, name: " " }), { name: "Timer (copy)" }],
    ["giveaway", () => copyGiveaway({ ...newGiveaway(), id: "g", title: "Drop" }), { id: "", title: "Drop (copy)" }],
    ["giveaway, blank title", () => copyGiveaway({ ...newGiveaway(), title: "" }), { title: "Giveaway (copy)" }],
  ])("%s", (_, copy, expected) => {
    expect(copy()).toMatchObject(expected);
  });

  it("keeps every other field of the command", () => {
    const { id: _a, name: _b, enabled: _c, ...rest } = copyCommand(discord);
    const { id: _d, name: _e, enabled: _f, ...source } = discord;
    expect(rest).toEqual(source);
  });
});

describe("the list page", () => {
  it("lists the commands with the clip's name, the stored permission and the switch; Copy opens a new record", async () => {
    commandsCore([discord, { ...discord, id: "c2", name: "lurk", response: "", mediaId: "gone", permission: "owner" }]);
    await show(<CommandsPage />, "/commands", "/commands");
    await screen.findByText("!discord");
    expect([...row("!lurk").cells].map((c) => c.textContent)).toEqual(["!lurk", "—", "gone", "owner", "", "EditCopyDelete"]);
    expect(mediaCell(null, [clip])).toBe("—");

    fireEvent.click(within(row("!discord")).getByText("Copy"));
    expect(within(dialog()!).getByRole("heading").textContent).toBe("New command");
    expect(field("Name (without !)").value).toBe("discord_copy");
    expect((field("Play media in OBS") as unknown as HTMLSelectElement).value).toBe("m1");
  });

  it("a long list shows one page of rows at a time, and the pager moves through it", async () => {
    const many = Array.from({ length: 250 }, (_, i) => ({
      ...discord,
      id: `c${i}`,
      name: `cmd${String(i).padStart(3, "0")}`,
    }));
    commandsCore(many);
    await show(<CommandsPage />, "/commands", "/commands");
    await screen.findByText("!cmd000");
    const bodyRows = () => document.querySelectorAll("tbody tr").length;
    expect(bodyRows()).toBe(LIST_PAGE_ROWS);
    expect(screen.getByText("1–100 of 250")).toBeTruthy();
    expect((screen.getByText("Previous") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByText("Next"));
    fireEvent.click(screen.getByText("Next"));
    expect(screen.getByText("201–250 of 250")).toBeTruthy();
    expect(bodyRows()).toBe(50);
    expect(screen.queryByText("!cmd000")).toBeNull();
    expect(screen.getByText("!cmd249")).toBeTruthy();
    expect((screen.getByText("Next") as HTMLButtonElement).disabled).toBe(true);
  });

  it("a failed Save keeps the dialog with what was typed and shows the core's text in it", async () => {
    commandsCore();
    fake().fail("upsert_command", "UNIQUE constraint failed: commands.name");
    await show(<CommandsPage />, "/commands", "/commands");
    fireEvent.click(await screen.findByText("New command"));
    fireEvent.change(field("Name (without !)"), { target: { value: "Discord" } });
    fireEvent.click(within(dialog()!).getByText("Save"));
    await within(dialog()!).findByText("UNIQUE constraint failed: commands.name");
    expect(field("Name (without !)").value).toBe("Discord");
    expect(fake().requests("list_commands")).toHaveLength(1);

    fake().respond("upsert_command", (a: { cmd: ChatCommand }) => a.cmd);
    fireEvent.click(within(dialog()!).getByText("Save"));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake().requests("list_commands")).toHaveLength(2);
    expect(sent("upsert_command")[1].cmd).toEqual({ ...newCommand(), name: "Discord" });
  });

  it("a failed Delete or switch shows its text in the page's error line; the switch then shows the stored value", async () => {
    commandsCore();
    fake().fail("delete_command", "database is locked").fail("upsert_command", "database is locked");
    await show(<CommandsPage />, "/commands", "/commands");
    await screen.findByText("!discord");
    fireEvent.click(within(row("!discord")).getByText("Delete"));
    expect((await screen.findByRole("alert")).textContent).toBe("database is locked");
    expect(screen.getByText("!discord")).toBeTruthy();

    const sw = screen.getByRole("switch", { name: "Toggle !discord" });
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await waitFor(() => expect(fake().requests("list_commands")).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Toggle !discord" }).getAttribute("aria-checked")).toBe("true"));
    expect(sent("upsert_command")[0].cmd).toEqual({ ...discord, enabled: false });
  });

  it.each([
    ["/commands", "/commands", <CommandsPage key="c" />, "Edit command", "/commands"],
    ["/timers", "/timers", <TimersPage key="t" />, "Edit timer", "/timers"],
  ])("%s?id= opens the record once listed and drops the id, keeping the rest", async (path, base, page, heading, left) => {
    commandsCore();
    fake().respond("list_timers", [hydrate]);
    const id = path === "/commands" ? "c1" : "t1";
    await show(page, `${base}?id=${id}&tab=x`, path);
    await waitFor(() => expect(dialog()).not.toBeNull());
    expect(within(dialog()!).getByRole("heading").textContent).toBe(heading);
    await waitFor(() => expect(where()).toBe(`${left}?tab=x`));
  });

  it("an id that names nothing opens nothing and stays; the variables page ignores the id", async () => {
    commandsCore();
    fake().respond("list_variables", [{ id: "v1", name: "discord", value: "x" } satisfies CustomVariable]);
    await show(<CommandsPage />, "/commands?id=nope", "/commands");
    await screen.findByText("!discord");
    expect(dialog()).toBeNull();
    expect(where()).toBe("/commands?id=nope");
  });

  it("the variables page shows ${name}, has no Copy and no switch", async () => {
    fake().respond("list_variables", [{ id: "v1", name: "my var", value: "x" } satisfies CustomVariable]);
    await show(<VariablesPage />, "/variables?id=v1", "/variables");
    await screen.findByText("${my var}");
    expect(within(row("${my var}")).queryByText("Copy")).toBeNull();
    expect(screen.queryByRole("switch")).toBeNull();
    expect(dialog()).toBeNull();
  });
});

describe("number fields keep the typed text until they lose the focus", () => {
  // Select all and type: each step's text stays as typed; the floor shows only on leaving the field.
  it.each([
    ["Interval (minutes)", ["", "5"], 5, "5"],
    ["Interval (minutes)", ["", "0"], 1, "1"],
    ["Interval (minutes)", [""], 1, "1"],
    ["Interval (minutes)", ["-5"], -5, "-5"],
    ["Min chat lines", [""], 0, "0"],
  ])("%s typed as %j stores %s and shows %s after leaving", async (label, steps, stored, after) => {
    fake().respond("list_timers", []).respond("upsert_timer", null);
    await show(<TimersPage />, "/timers", "/timers");
    fireEvent.click(screen.getByText("New timer"));
    const input = field(label);
    fireEvent.focus(input);
    for (const text of steps) {
      fireEvent.change(input, { target: { value: text } });
      expect(input.value).toBe(text);
    }
    fireEvent.blur(input);
    expect(input.value).toBe(after);
    fireEvent.click(within(dialog()!).getByText("Save"));
    await waitFor(() => expect(sent("upsert_timer")).toHaveLength(1));
    const key = label === "Min chat lines" ? "minChatLines" : "intervalMins";
    expect((sent("upsert_timer")[0].timer as Record<string, number>)[key]).toBe(stored);
  });
});

describe("the editor dialog and the keyboard", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back to its opener", async () => {
    fake().respond("list_timers", []);
    await show(<TimersPage />, "/timers", "/timers");
    const opener = screen.getByText("New timer");
    opener.focus();
    fireEvent.click(opener);
    const box = dialog()!;
    expect(box.getAttribute("aria-labelledby")).toBe(within(box).getByRole("heading").id);
    expect(document.activeElement).toBe(field("Name"));
    const save = within(box).getByText("Save");
    save.focus();
    fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(field("Name"));
    fireEvent.keyDown(field("Name"), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(save, { key: "Escape" });
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(fake().requests("upsert_timer")).toHaveLength(0);
  });

  it("Enter in a one-line field saves", async () => {
    fake().respond("list_timers", []).respond("upsert_timer", null);
    await show(<TimersPage />, "/timers", "/timers");
    fireEvent.click(screen.getByText("New timer"));
    fireEvent.change(field("Name"), { target: { value: "Hydrate" } });
    act(() => {
      (field("Name").form as HTMLFormElement).requestSubmit();
    });
    await waitFor(() => expect(dialog()).toBeNull());
    expect(sent("upsert_timer")[0].timer).toMatchObject({ name: "Hydrate", intervalMins: 10, liveOnly: false });
  });
});

describe("the fake bridge", () => {
  it("refuses a name the shell does not know, as the shell does", async () => {
    const bridge = new FakeBridge();
    await expect(bridge.invoke("list_command", {})).rejects.toBe("command list_command not found");
    expect(() => bridge.respond("list_command", [])).toThrow();
    await expect(bridge.invoke("list_commands", {})).resolves.toBeNull();
  });
});
