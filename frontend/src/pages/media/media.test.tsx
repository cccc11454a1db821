import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import type { MediaClip } from "../../ipc/types";
import { installFakeBridge } from "../../test/fakeBridge";
import { ChromaKeyEditor } from "./ChromaKeyEditor";
import { MediaPage } from "./MediaPage";
import {
  cellFromPointer,
  clipForSave,
  durationText,
  effectiveColor,
  normalizeClip,
  rectAfterKey,
  rectFromCells,
  regionLabel,
  type Rect,
} from "./mediaRules";
import { PlacementGrid } from "./PlacementGrid";

const fake = installFakeBridge();

const clip = (over: Partial<MediaClip> = {}): MediaClip => ({
  id: "m1", name: "Airhorn", mediaType: "sound", fileName: "m1.mp3", durationMs: 8000, volume: 80,
  overlayX: 4, overlayY: 2, overlayW: 8, overlayH: 5, alwaysShow: false, chromaKey: "", chromaTolerance: 64, ...over,
});

describe("media rules", () => {
  it("fills in what an older clip lacks and keeps what it has, 0 included", () => {
    const old = clip({ overlayX: null, overlayY: 0, overlayW: undefined, overlayH: null, chromaKey: null, chromaTolerance: undefined });
    expect(normalizeClip(old)).toMatchObject({ overlayX: 4, overlayY: 0, overlayW: 8, overlayH: 5, chromaKey: "", chromaTolerance: 64 });
    expect(regionLabel({ overlayW: 16, overlayH: 9 })).toBe("16×9");
    expect(regionLabel({})).toBe("8×5");
  });

  it.each([
    [8000, "8.0s"],
    [15000, "15.0s"],
    [1234, "1.2s"],
    [1250, "1.3s"],
  ])("%s ms reads %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    ["sound", { alwaysShow: true, chromaKey: "#00FF00" }, { alwaysShow: false, chromaKey: "" }],
    ["gif", { alwaysShow: true, chromaKey: "#00FF00" }, { alwaysShow: false, chromaKey: "#00FF00" }],
    ["image", { alwaysShow: true, chromaKey: "" }, { alwaysShow: true, chromaKey: "" }],
  ])("Save sends a %s's flags as its type allows", (mediaType, over, sent) => {
    expect(clipForSave(clip({ mediaType, ...over }))).toMatchObject(sent);
  });

  it.each([
    [{ col: 10, row: 6 }, { col: 3, row: 1 }, { overlayX: 3, overlayY: 1, overlayW: 8, overlayH: 6 }],
    [{ col: 4, row: 2 }, { col: 4, row: 2 }, { overlayX: 4, overlayY: 2, overlayW: 1, overlayH: 1 }],
  ])("the cells %j and %j span %j", (a, b, rect) => expect(rectFromCells(a, b)).toEqual(rect));

  it("a pointer outside the grid gives the nearest border cell", () => {
    const box = { left: 100, top: 50, width: 320, height: 180 };
    expect(cellFromPointer(100, 50, box)).toEqual({ col: 0, row: 0 });
    expect(cellFromPointer(419, 229, box)).toEqual({ col: 15, row: 8 });
    expect(cellFromPointer(900, 900, box)).toEqual({ col: 15, row: 8 });
    expect(cellFromPointer(-5, -5, box)).toEqual({ col: 0, row: 0 });
  });

  const r = (overlayX: number, overlayY: number, overlayW: number, overlayH: number): Rect => ({ overlayX, overlayY, overlayW, overlayH });
  it.each([
    [r(4, 2, 8, 5), "ArrowRight", false, r(5, 2, 8, 5)],
    [r(8, 2, 8, 5), "ArrowRight", false, r(8, 2, 8, 5)],
    [r(0, 0, 8, 5), "ArrowUp", false, r(0, 0, 8, 5)],
    [r(4, 2, 8, 5), "ArrowDown", true, r(4, 2, 8, 6)],
    [r(4, 2, 1, 5), "ArrowLeft", true, r(4, 2, 1, 5)],
    [r(4, 4, 8, 5), "ArrowDown", true, r(4, 4, 8, 5)],
    [r(4, 2, 8, 5), "Enter", false, null],
  ])("%j after %s (shift %s) is %j", (rect, key, shift, next) => expect(rectAfterKey(rect, key, shift)).toEqual(next));

  it.each([
    ["#1a2b3c", "#1a2b3c"],
    ["#0f0", "#00FF00"],
    ["", "#00FF00"],
  ])("the key colour %j shows as %s", (given, shown) => expect(effectiveColor(given)).toBe(shown));
});

describe("PlacementGrid", () => {
  function Grid({ onChange }: { onChange: (r: Rect) => void }) {
    const [rect, setRect] = useState<Rect>({ overlayX: 4, overlayY: 2, overlayW: 8, overlayH: 5 });
    return (
      <PlacementGrid
        {...rect}
        onChange={(next) => {
          onChange(next);
          setRect(next);
        }}
      />
    );
  }
  const marked = () => document.querySelectorAll(".place-cell.on").length;

  it("marks the drag as it goes, reports once on release, and moves and resizes with the keys", () => {
    const onChange = vi.fn();
    render(<Grid onChange={onChange} />);
    const grid = screen.getByRole("group", { name: "Overlay placement grid" });
    grid.getBoundingClientRect = () => ({ left: 0, top: 0, width: 160, height: 90, right: 160, bottom: 90, x: 0, y: 0, toJSON() {} });
    expect(marked()).toBe(40);
    // From column 10, row 6 up and left to column 3, row 1.
    fireEvent.pointerDown(grid, { clientX: 105, clientY: 65, pointerId: 1 });
    expect(marked()).toBe(1);
    fireEvent.pointerMove(grid, { clientX: 35, clientY: 15, pointerId: 1 });
    expect(marked()).toBe(48);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.pointerUp(grid, { clientX: 35, clientY: 15, pointerId: 1 });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenLastCalledWith({ overlayX: 3, overlayY: 1, overlayW: 8, overlayH: 6 });
    // A move without a press does nothing.
    fireEvent.pointerMove(grid, { clientX: 5, clientY: 5, pointerId: 1 });
    expect(onChange).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(grid, { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith({ overlayX: 2, overlayY: 1, overlayW: 8, overlayH: 6 });
    fireEvent.keyDown(grid, { key: "ArrowRight", shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith({ overlayX: 2, overlayY: 1, overlayW: 9, overlayH: 6 });
    expect(marked()).toBe(54);
  });
});

describe("ChromaKeyEditor", () => {
  it("ticking starts at #00FF00, colours are reported in capitals, and no eyedropper is offered where there is none", () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <ChromaKeyEditor enabled={false} color="#00FF00" tolerance={64} previewUrl="" mediaType="image" onChange={onChange} />,
    );
    fireEvent.click(screen.getByRole("checkbox"));
    expect(onChange).toHaveBeenLastCalledWith({ chromaKey: "#00FF00", chromaTolerance: 64 });
    rerender(<ChromaKeyEditor enabled color="#0f0" tolerance={0} previewUrl="http://x/media/a.png" mediaType="image" onChange={onChange} />);
    expect(screen.getByText("#00FF00", { selector: "code" })).toBeTruthy();
    expect(screen.getByText("Tolerance: 0")).toBeTruthy();
    fireEvent.input(screen.getByLabelText("Chromakey color"), { target: { value: "#1a2b3c" } });
    expect(onChange).toHaveBeenLastCalledWith({ chromaKey: "#1A2B3C", chromaTolerance: 0 });
    // This window's engine has no screen colour picker: neither a button nor a hint names one.
    expect(screen.queryByText("Eyedropper")).toBeNull();
    expect(document.body.textContent).not.toMatch(/eyedropper/i);
    fireEvent.click(screen.getByText("Clear"));
    expect(onChange).toHaveBeenLastCalledWith({ chromaKey: "", chromaTolerance: 0 });
  });
});

describe("the media page", () => {
  async function show(list: MediaClip[] = [clip()]) {
    fake().respond("list_media", () => list).respond("get_overlay_info", { url: "http://127.0.0.1:1919/", port: 1919, running: true });
    render(
      <MemoryRouter>
        <MediaPage />
      </MemoryRouter>,
    );
    await screen.findByText("http://127.0.0.1:1919/");
  }

  it("a long library shows one page of clips at a time", async () => {
    await show(Array.from({ length: 130 }, (_, i) => clip({ id: `m${i}`, name: `clip${String(i).padStart(3, "0")}` })));
    await screen.findByText("clip000");
    expect(document.querySelectorAll(".media-row")).toHaveLength(100);
    expect(screen.getByText("1–100 of 130")).toBeTruthy();
    fireEvent.click(screen.getByText("Next"));
    expect(document.querySelectorAll(".media-row")).toHaveLength(30);
    expect(screen.getByText("clip129")).toBeTruthy();
    expect(screen.queryByText("clip000")).toBeNull();
  });

  it("an import shows that it runs, ignores a second press, then opens the new clip", async () => {
    const imported = clip({ id: "m2", name: "wave", mediaType: "gif", fileName: "m2.gif", durationMs: 6000 });
    let finish!: (c: MediaClip) => void;
    fake().respond("plugin:dialog|open", "/home/me/wave.gif").respond("import_media", () => new Promise((r) => (finish = r)));
    await show([]);
    fireEvent.click(screen.getByText("Add media file"));
    const busy = (await screen.findByText("Importing…")) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(fake().requests("plugin:dialog|open")).toHaveLength(1);
    expect(fake().requests("plugin:dialog|open")[0].args.options).toMatchObject({ multiple: false, filters: [{ name: "Media" }] });
    expect(fake().requests("import_media")[0].args).toEqual({ path: "/home/me/wave.gif", name: null });
    fake().respond("list_media", [imported]);
    await act(async () => finish(imported));
    const dialog = await screen.findByRole("dialog");
    expect((within(dialog).getByLabelText("Display duration (seconds)") as HTMLInputElement).value).toBe("6");
    expect(within(dialog).queryByLabelText("Volume (%)")).toBeNull();
    expect(screen.getByText("Add media file")).toBeTruthy();
  });

  it("a failed import says why in the error line and opens nothing", async () => {
    fake().respond("plugin:dialog|open", "/gone.mp3").fail("import_media", "File not found");
    await show([]);
    fireEvent.click(screen.getByText("Add media file"));
    expect((await screen.findByRole("alert")).textContent).toBe("File not found");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("duration and volume keep what is typed until the field is left; Delete asks first", async () => {
    fake().respond("upsert_media", null).respond("plugin:dialog|message", false);
    await show();
    const row = screen.getByText("Airhorn").closest(".media-row") as HTMLElement;
    expect(row.textContent).toContain("8.0s");
    expect(row.textContent).toContain("80%");
    fireEvent.click(within(row).getByText("Edit"));
    const seconds = screen.getByLabelText("Duration (seconds)") as HTMLInputElement;
    fireEvent.focus(seconds);
    fireEvent.change(seconds, { target: { value: "" } });
    fireEvent.change(seconds, { target: { value: "3" } });
    expect(seconds.value).toBe("3");
    const volume = screen.getByLabelText("Volume (%)") as HTMLInputElement;
    fireEvent.focus(volume);
    fireEvent.change(volume, { target: { value: "150" } });
    expect(volume.value).toBe("150");
    fireEvent.blur(volume);
    expect(volume.value).toBe("100");
    expect(screen.queryByRole("group", { name: "Overlay placement grid" })).toBeNull();
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(fake().requests("upsert_media")).toHaveLength(1));
    expect(fake().requests("upsert_media")[0].args.clip).toMatchObject({ durationMs: 3000, volume: 100, chromaKey: "" });

    fireEvent.click(within(screen.getByText("Airhorn").closest(".media-row") as HTMLElement).getByText("Delete"));
    await waitFor(() => expect(fake().requests("plugin:dialog|message")).toHaveLength(1));
    expect(fake().requests("delete_media")).toHaveLength(0);
  });
});
