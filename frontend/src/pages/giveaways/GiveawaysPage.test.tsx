import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it } from "vitest";
import type { ActiveGiveawayView, Giveaway, GiveawayRunHistory } from "../../ipc/types";
import { installFakeBridge } from "../../test/fakeBridge";
import { drawNotice, durationText, GiveawaysPage, newGiveaway } from "./GiveawaysPage";

const fake = installFakeBridge();

const drop: Giveaway = { ...newGiveaway(), id: "g1", title: "Drop", durationMins: 15 };
const manual: Giveaway = { ...newGiveaway(), id: "g2", title: "Merch", prize: "A shirt" };
const running: ActiveGiveawayView = {
  giveaway: drop, runId: "r1", status: "open", startedAt: "2026-01-01T10:00:00Z", endsAt: null, entryCount: 3, winners: [],
};
const past: GiveawayRunHistory = {
  runId: "r0", giveawayId: "g2", title: "Merch", prize: "", startedAt: "2026-01-01T09:00:00Z", endsAt: null,
  entryCount: 2, winners: [{ userId: "1", login: "alice" }, { userId: "2", login: "bob" }],
};

function core(active: ActiveGiveawayView | null = running) {
  fake().respond("list_giveaways", [drop, manual]).respond("get_active_giveaway", active).respond("list_giveaway_history", [past]);
}

async function show() {
  render(
    <MemoryRouter>
      <GiveawaysPage />
    </MemoryRouter>,
  );
  await screen.findByText("Drop", { selector: "td strong" });
}

const row = (text: string) => screen.getAllByText(text, { selector: "strong" }).at(-1)!.closest("tr") as HTMLTableRowElement;

describe("giveaway rules", () => {
  it.each([
    [null, "Manual"],
    [0, "Manual"],
    [15, "15 min"],
  ])("duration %s reads %s", (mins, text) => expect(durationText(mins)).toBe(text));

  it("the draw's notice names the winners without @, or says there are none", () => {
    expect(drawNotice([{ userId: "1", login: "alice" }, { userId: "2", login: "bob" }])).toBe("Winner: alice, bob");
    expect(drawNotice([])).toBe("No winners");
  });
});

describe("the giveaways page", () => {
  it("shows the running one, the history and the definitions, and reloads on giveaway-updated", async () => {
    core();
    await show();
    expect(screen.getByText("Running now").closest(".panel")!.textContent).toContain("Drop · 3 entered");
    expect(screen.getByText("Running now").closest(".panel")!.textContent).not.toContain("ends");
    const history = screen.getByText("Winner history").closest(".panel") as HTMLElement;
    expect(within(history).getByText("No prize label")).toBeTruthy();
    expect(within(history).getAllByText(/^@/).map((b) => b.textContent)).toEqual(["@alice", "@bob"]);
    expect([...row("Drop").cells].map((c) => c.textContent)).toEqual(["DropNo prize label", "!enter", "!pickwinner", "15 min", "StartEditCopyDelete"]);
    expect(fake().requests("list_giveaway_history")[0].args).toEqual({ limit: 50 });

    act(() => fake().emit("giveaway-updated"));
    await waitFor(() => expect(fake().requests("list_giveaways")).toHaveLength(2));
  });

  it("a draw shows the notice until clicked; a refused draw says why in the error line and shows no notice", async () => {
    core();
    fake().fail("draw_giveaway", "No one has entered yet.");
    await show();
    fireEvent.click(screen.getByText("Pick winner now"));
    expect((await screen.findByRole("alert")).textContent).toBe("No one has entered yet.");
    expect(document.querySelector(".toast")).toBeNull();

    fake().respond("draw_giveaway", [{ userId: "1", login: "alice" }]);
    fireEvent.click(screen.getByText("Pick winner now"));
    const toast = await screen.findByText("Winner: alice");
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    fireEvent.click(toast);
    expect(screen.queryByText("Winner: alice")).toBeNull();
  });

  it("Delete asks first with the native box and deletes only on OK", async () => {
    core(null);
    await show();
    expect(screen.queryByText("Running now")).toBeNull();
    fake().respond("plugin:dialog|message", false);
    fireEvent.click(within(row("Merch")).getByText("Delete"));
    await waitFor(() => expect(fake().requests("plugin:dialog|message")).toHaveLength(1));
    expect(fake().requests("plugin:dialog|message")[0].args).toMatchObject({ buttons: "OkCancel" });
    expect(fake().requests("delete_giveaway")).toHaveLength(0);

    fake().respond("plugin:dialog|message", true);
    fireEvent.click(within(row("Merch")).getByText("Delete"));
    await waitFor(() => expect(fake().requests("delete_giveaway")).toHaveLength(1));
    expect(fake().requests("delete_giveaway")[0].args).toEqual({ id: "g2" });
  });

  it("winners: typing over the 1 gives what was typed; a refused save shows the core's text in the dialog", async () => {
    core(null);
    fake().fail("upsert_giveaway", "A giveaway needs at least 1 winner.");
    await show();
    fireEvent.click(screen.getByText("New giveaway"));
    const winners = screen.getByLabelText("Number of winners") as HTMLInputElement;
    fireEvent.focus(winners);
    fireEvent.change(winners, { target: { value: "" } });
    fireEvent.change(winners, { target: { value: "3" } });
    expect(winners.value).toBe("3");
    const auto = screen.getByLabelText("Auto-draw after (minutes, blank = manual)") as HTMLInputElement;
    fireEvent.change(auto, { target: { value: "-1" } });
    fireEvent.click(screen.getByText("Save"));
    const dialog = screen.getByRole("dialog");
    await within(dialog).findByText("A giveaway needs at least 1 winner.");
    expect(fake().requests("upsert_giveaway")[0].args.gw).toMatchObject({ winnerCount: 3, durationMins: -1, enabled: true });
  });
});
