import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it } from "vitest";
import type { Automation, MediaClip } from "../../ipc/types";
import { installFakeBridge } from "../../test/fakeBridge";
import { makeStatus } from "../../test/fixtures";
import { actionSummary, adsHint, AutomationsPage, DEFAULT_CHAT, newAutomation, payloadAfterActionChange } from "./AutomationsPage";

const fake = installFakeBridge();

const clips = [
  { id: "m1", name: "Airhorn", mediaType: "sound" },
  { id: "m2", name: "Logo", mediaType: "image" },
] as MediaClip[];
const thanks: Automation = { ...newAutomation(), id: "a1", name: "Thanks" };
const off: Automation = { ...newAutomation(), id: "a2", name: "Quiet", enabled: false, triggerType: "ad_start" };

describe("automation rules", () => {
  it.each([
    ["chat", "play_media", "hi", clips, "m1"],
    ["chat", "play_media", "hi", [], ""],
    ["play_media", "chat", "m1", clips, DEFAULT_CHAT],
    ["play_media", "enable_timer", "m1", clips, ""],
    ["chat", "disable_command", "hi", clips, "hi"],
    ["enable_timer", "chat", "Hydrate", clips, "Hydrate"],
  ])("%s → %s with %j gives %j", (from, to, payload, list, expected) => {
    expect(payloadAfterActionChange(from, to, payload, list)).toBe(expected);
  });

  it.each([
    [{ actionType: "play_media", actionPayload: "m2" }, "play media: Logo"],
    [{ actionType: "play_media", actionPayload: "Airhorn" }, "play media: Airhorn"],
    [{ actionType: "play_media", actionPayload: "deleted" }, "play media: deleted"],
    [{ actionType: "disable_timer", actionPayload: "Hydrate" }, "disable_timer: Hydrate"],
  ])("%j is listed as %s", (over, text) => {
    expect(actionSummary({ ...thanks, ...over }, clips)).toBe(text);
  });

  const tail = " Only midrolls fire — not viewer prerolls.";
  it.each([
    [makeStatus({ adsListening: true, adsError: "x", connected: true }), "Armed — listening for midrolls (Run Ad / Ads Manager). Activity logs start and end."],
    [makeStatus({ adsError: "Token lacks channel:read:ads", connected: true }), "Token lacks channel:read:ads"],
    [makeStatus({ connected: true }), "Not armed yet — check Activity for auth errors, or reconnect the bot."],
    [null, "Connect the bot to arm ad triggers."],
  ])("ads hint %#", (status, first) => expect(adsHint(status)).toBe(first + tail));
});

describe("the automations page", () => {
  async function show(list: Automation[]) {
    fake().respond("list_automations", list).respond("list_media", clips).respond("get_status", makeStatus()).respond("get_overlay_info", null);
    render(
      <MemoryRouter>
        <AutomationsPage />
      </MemoryRouter>,
    );
    await screen.findByText(list[0].name);
  }
  const row = (name: string) => screen.getByText(name).closest("tr") as HTMLTableRowElement;

  it("Test is off for a disabled automation; a refused test says why in the error line", async () => {
    fake().fail("test_automation", "Bot is not connected.");
    await show([off, thanks]);
    // A disabled automation on an ad trigger arms nothing.
    expect(screen.queryByText("Ad break listener")).toBeNull();
    const test = within(row("Quiet")).getByText("Test") as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    expect(test.title).toBe("Enable the automation to test it");
    fireEvent.click(within(row("Thanks")).getByText("Test"));
    expect((await screen.findByRole("alert")).textContent).toBe("Bot is not connected.");
  });

  it("an unknown stored trigger shows and stays; switching to media and back resets the message", async () => {
    fake().respond("upsert_automation", null);
    await show([{ ...thanks, triggerType: "hype_train" }]);
    expect(within(row("Thanks")).getByText("hype_train")).toBeTruthy();
    fireEvent.click(within(row("Thanks")).getByText("Edit"));
    const when = screen.getByLabelText("When") as HTMLSelectElement;
    expect(when.value).toBe("hype_train");
    fireEvent.change(screen.getByLabelText("Then"), { target: { value: "play_media" } });
    expect((screen.getByLabelText("Media clip") as HTMLSelectElement).value).toBe("m1");
    fireEvent.change(screen.getByLabelText("Then"), { target: { value: "chat" } });
    expect((screen.getByLabelText("Message — use ${user}") as HTMLTextAreaElement).value).toBe(DEFAULT_CHAT);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(fake().requests("upsert_automation")).toHaveLength(1));
    expect(fake().requests("upsert_automation")[0].args.auto).toMatchObject({ triggerType: "hype_train", actionType: "chat" });
  });
});
