import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { CollapsePanel } from "./CollapsePanel";
import { Modal } from "./Modal";
import { ObsSourceLine } from "./ObsSourceLine";
import { useOpenRecordFromQuery } from "./openRecordFromQuery";
import { Toggle } from "./Toggle";

const fake = installFakeBridge();

describe("Toggle", () => {
  it("is a switch button that reports the opposite state and keeps none itself", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Toggle checked={false} onChange={onChange} />);
    const sw = screen.getByRole("switch", { name: "Off" });
    expect(sw.getAttribute("type")).toBe("button");
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(sw.classList.contains("on")).toBe(false);
    rerender(<Toggle checked onChange={onChange} label="Live only" />);
    expect(screen.getByRole("switch", { name: "Live only" }).classList.contains("on")).toBe(true);
  });
});

describe("Modal", () => {
  // A click is dispatched on the nearest element holding both ends of the gesture, so a drag from a field
  // to the backdrop arrives there as a click on the backdrop: only where the press and the release fell tells.
  it.each([
    ["press and release on the backdrop", "backdrop", "backdrop", true],
    ["a drag from a field that ends on the backdrop", "field", "backdrop", false],
    ["a drag from the backdrop that ends in the box", "backdrop", "field", false],
    ["press and release in the box", "field", "field", false],
  ])("%s closes it: %s", (_what, down, up, closes) => {
    const onBackdrop = vi.fn();
    render(
      <Modal onBackdrop={onBackdrop}>
        <input aria-label="field" />
      </Modal>,
    );
    const backdrop = document.querySelector(".modal-backdrop") as HTMLElement;
    const at = (where: string) => (where === "backdrop" ? backdrop : screen.getByLabelText("field"));
    fireEvent.pointerDown(at(down));
    fireEvent.pointerUp(at(up));
    // The browser's click goes to the common ancestor of both ends.
    fireEvent.click(down === up ? at(down) : backdrop);
    expect(onBackdrop).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it("a backdrop click without a backdrop action does nothing", () => {
    render(<Modal>x</Modal>);
    const backdrop = document.querySelector(".modal-backdrop") as HTMLElement;
    fireEvent.pointerDown(backdrop);
    fireEvent.pointerUp(backdrop);
    expect(() => fireEvent.click(backdrop)).not.toThrow();
  });
});

describe("CollapsePanel", () => {
  it("is closed unless asked, and keeps its content while closed", () => {
    function Counter() {
      const [n, setN] = useState(0);
      return <button onClick={() => setN(n + 1)}>count {n}</button>;
    }
    render(
      <>
        <CollapsePanel title="Closed" blurb="Side note">
          <Counter />
        </CollapsePanel>
        <CollapsePanel title="Open" defaultOpen>
          x
        </CollapsePanel>
      </>,
    );
    const [closed, open] = [...document.querySelectorAll("details")];
    expect(closed.open).toBe(false);
    expect(open.open).toBe(true);
    expect(closed.querySelector(".collapse-blurb")?.textContent).toBe("Side note");
    expect(open.querySelector(".collapse-blurb")).toBeNull();
    fireEvent.click(screen.getByText("count 0"));
    closed.open = true;
    closed.open = false;
    expect(screen.getByText("count 1")).toBeTruthy();
  });
});

describe("useOpenRecordFromQuery", () => {
  function Page({ list, open }: { list: { id: string }[]; open: (r: { id: string }) => void }) {
    useOpenRecordFromQuery(list, open);
    const loc = useLocation();
    return <div data-testid="where">{loc.pathname + loc.search}</div>;
  }
  const where = () => screen.getByTestId("where").textContent;

  it("opens the named record once the list holds it and drops only id from the address", async () => {
    const open = vi.fn();
    const { rerender } = render(
      <MemoryRouter initialEntries={["/commands?tab=2&id=b%20c"]}>
        <Routes>
          <Route path="/commands" element={<Page list={[]} open={open} />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(open).not.toHaveBeenCalled();
    rerender(
      <MemoryRouter initialEntries={["/commands?tab=2&id=b%20c"]}>
        <Routes>
          <Route path="/commands" element={<Page list={[{ id: "a" }, { id: "b c" }]} open={open} />} />
        </Routes>
      </MemoryRouter>,
    );
    await waitFor(() => expect(open).toHaveBeenCalledWith({ id: "b c" }));
    expect(open).toHaveBeenCalledTimes(1);
    expect(where()).toBe("/commands?tab=2");
  });

  it("leaves an id that names no record in the address", async () => {
    const open = vi.fn();
    render(
      <MemoryRouter initialEntries={["/timers?id=gone"]}>
        <Routes>
          <Route path="/timers" element={<Page list={[{ id: "a" }]} open={open} />} />
        </Routes>
      </MemoryRouter>,
    );
    await act(async () => {});
    expect(open).not.toHaveBeenCalled();
    expect(where()).toBe("/timers?id=gone");
  });
});

describe("ObsSourceLine", () => {
  it("shows nothing until the address is known, and nothing when it cannot be read", async () => {
    fake().fail("get_overlay_info", "not ready");
    const { container } = render(<ObsSourceLine />);
    await act(async () => {});
    expect(container.innerHTML).toBe("");
    expect(fake().requests("get_overlay_info")).toHaveLength(1);
  });

  it("shows why the overlay is not running instead of an address that leads elsewhere", async () => {
    const reason = "The OBS overlay is not running: another program is already using port 1919. Close that program, then restart Wavelark.";
    fake().respond("get_overlay_info", { url: "http://127.0.0.1:1919/", port: 1919, running: false, error: reason });
    render(<ObsSourceLine />);
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe(reason);
    expect(document.querySelector(".obs-inline code")).toBeNull();
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
  });

  it("copies the address and reads Copied for a moment; a refused copy keeps Copy", async () => {
    vi.useFakeTimers();
    try {
      fake().respond("get_overlay_info", { url: "http://127.0.0.1:1919/", port: 1919, running: true, error: null });
      const writeText = vi.fn().mockResolvedValue(undefined);
      Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      render(<ObsSourceLine />);
      await act(async () => {});
      expect(document.querySelector(".obs-inline")?.textContent).toBe("OBS browser source: http://127.0.0.1:1919/Copy");
      expect(document.querySelector(".obs-inline code")?.textContent).toBe("http://127.0.0.1:1919/");
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
      expect(writeText).toHaveBeenCalledWith("http://127.0.0.1:1919/");
      expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(1500));
      expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
      writeText.mockRejectedValue(new Error("denied"));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
      expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
