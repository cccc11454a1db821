import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { MediaPage } from "../pages/media/MediaPage";
import { closingText } from "../pages/settings/AppPanel";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { PAGES } from "../pageTable";
import { installFakeBridge } from "../test/fakeBridge";
import { makeSettings, makeStatus } from "../test/fixtures";
import { AppLayout } from "./AppLayout";
import { useQuitShortcut } from "./QuitButton";
import { NumberField } from "./fields";
import { RecordEditor } from "./RecordEditor";
import { orFloor } from "./numberRules";

const fake = installFakeBridge();

describe("the status line", () => {
  function layout(lastError: string | null) {
    return (
      <MemoryRouter>
        <AppLayout status={makeStatus({ setupComplete: true, connected: true, channel: "chan", lastError })} nav={PAGES}>
          <p>page</p>
        </AppLayout>
      </MemoryRouter>
    );
  }

  it("shows what the core last reported, in a banner and the pill's tooltip, until it no longer holds", () => {
    const reason = "Wavelark’s database file is damaged. Restart Wavelark to set it aside and start a new one.";
    const view = render(layout(reason));
    expect(screen.getByRole("status").textContent).toBe(`Needs attention: ${reason}`);
    expect(document.querySelector(".sidebar-footer")?.getAttribute("title")).toBe(`Online · #chan — ${reason}`);
    view.rerender(layout(null));
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector(".sidebar-footer")?.getAttribute("title")).toBe("Online · #chan");
    view.rerender(layout("   "));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["the sidebar's button", () => fireEvent.click(screen.getByRole("button", { name: "Quit Wavelark" }))],
    ["Ctrl+Q", () => fireEvent.keyDown(window, { key: "q", ctrlKey: true })],
  ])("%s quits through the shell", async (_how, act) => {
    // The shortcut is the app's, on every screen (the setup wizard's too); the button is the sidebar's.
    function QuitKeys() {
      useQuitShortcut();
      return null;
    }
    render(
      <>
        <QuitKeys />
        {layout(null)}
      </>,
    );
    act();
    await waitFor(() => expect(fake().requests("plugin:app|quit")).toHaveLength(1));
  });
});

describe("number fields in an editor", () => {
  function Editor({ onSave, fractions }: { onSave: () => void; fractions?: boolean }) {
    return (
      <RecordEditor title="New thing" error="" onCancel={() => {}} onSave={onSave}>
        <NumberField label="Cooldown (sec)" value={0} rule={orFloor(0)} onChange={() => {}} fractions={fractions} />
      </RecordEditor>
    );
  }

  it.each([
    ["2.5", "“Cooldown (sec)” takes whole numbers only: enter 3 or another whole number instead of 2.5."],
    ["-0.4", "“Cooldown (sec)” takes whole numbers only: enter 0 or another whole number instead of -0.4."],
    ["1e-1", "“Cooldown (sec)” takes whole numbers only: enter 0 or another whole number instead of 1e-1."],
    ["7", ""],
    ["", ""],
    ["1e2", ""],
  ])("typing %j: Save says %j and sends nothing when it refuses", (typed, refusal) => {
    const onSave = vi.fn();
    render(<Editor onSave={onSave} />);
    const input = screen.getByLabelText("Cooldown (sec)");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    if (refusal) {
      expect(onSave).not.toHaveBeenCalled();
      expect(screen.getByRole("alert").textContent).toBe(refusal);
      expect(input.getAttribute("aria-invalid")).toBe("true");
      // Mended, the refusal goes and Save sends.
      fireEvent.change(input, { target: { value: "3" } });
      expect(screen.queryByRole("alert")).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    }
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it("a field that takes fractions sends them", () => {
    const onSave = vi.fn();
    render(<Editor onSave={onSave} fractions />);
    const input = screen.getByLabelText("Cooldown (sec)");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "2.5" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenCalledTimes(1);
  });
});

describe("the media page when the overlay is not running", () => {
  it("says why instead of offering an address, and fetches no preview from it", async () => {
    const reason = "The OBS overlay is not running: port 1919 is used by another program. Close that program, then restart Wavelark.";
    fake()
      .respond("list_media", [
        { id: "m1", name: "Wave", mediaType: "image", fileName: "m1.png", durationMs: 3000, volume: 100, overlayX: 0,
          overlayY: 0, overlayW: 16, overlayH: 9, alwaysShow: false, chromaKey: "#00FF00", chromaTolerance: 64 },
      ])
      .respond("get_overlay_info", { url: "http://127.0.0.1:1919/", port: 1919, running: false, error: reason });
    render(
      <MemoryRouter>
        <MediaPage />
      </MemoryRouter>,
    );
    expect((await screen.findByRole("alert")).textContent).toContain(reason);
    expect(screen.queryByText("http://127.0.0.1:1919/")).toBeNull();
    expect(screen.queryByRole("button", { name: "Copy URL" })).toBeNull();
    fireEvent.click(within(screen.getByText("Wave").closest(".media-row") as HTMLElement).getByText("Edit"));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector("img.chroma-preview, video.chroma-preview")).toBeNull();
  });
});

describe("Settings and the keychain", () => {
  function core(keychain: "checking" | "ready" | "failed", keychainError = "") {
    fake()
      .respond("get_settings", makeSettings({ setupComplete: true, clientId: "cid", channel: "chan", keychain, keychainError }))
      .respond("get_app_version", "0.1.8")
      .respond("check_for_update", { updateAvailable: false, currentVersion: "0.1.8" })
      .respond("plugin:autostart|is_enabled", false)
      .respond("plugin:app|has_tray", false)
      .respond("get_streamdeck_status", { installed: false, installPath: null, controlEnabled: false, controlPort: 1920,
        controlRunning: false, hasToken: false, supported: false, message: "" });
  }

  it("shows the form at once, says the keychain is being checked, then names a locked one with Retry", async () => {
    core("checking");
    render(<SettingsPage />);
    expect(await screen.findByText("Twitch sign-in: checking the keychain…")).toBeTruthy();
    expect(screen.getByLabelText("Client ID")).toBeTruthy();
    expect(document.body.textContent).not.toContain("Not logged in");

    const locked = "The keychain is locked. Unlock your login keyring (or the KeePassXC database that provides the Secret Service), then try again.";
    core("failed", locked);
    await act(async () => fake().emit("keychain-changed", null));
    expect(await screen.findByText(locked)).toBeTruthy();
    core("ready");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByText(locked)).toBeNull());
    expect(fake().requests("get_settings").at(-1)?.args).toEqual({ recheckKeychain: true });
  });

  it.each([
    [true, "hides it in the system tray"],
    [false, "closing the window quits Wavelark"],
    [null, "“Quit Wavelark” (Ctrl+Q)"],
  ])("what closing does, with a tray %s, says %j", (tray, part) => {
    expect(closingText(tray)).toContain(part);
    expect(closingText(tray)).not.toContain("Use Quit from the tray menu to exit");
  });
});
