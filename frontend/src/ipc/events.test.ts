import { describe, expect, it, vi } from "vitest";
import { listenEvent } from "./events";
import { installFakeBridge } from "../test/fakeBridge";

const fake = installFakeBridge();

describe("listenEvent", () => {
  it("registers a callback and asks the shell to listen for any target", async () => {
    await listenEvent("status-changed", () => {});
    expect(fake().callbacks.size).toBe(1);
    const [callbackId] = fake().callbacks.keys();
    expect(fake().sent).toEqual([
      { cmd: "plugin:event|listen", args: { event: "status-changed", target: { kind: "Any" }, handler: callbackId } },
    ]);
  });

  it("delivers each event object in arrival order, only for its own name", async () => {
    const seen: unknown[] = [];
    await listenEvent("activity-log", (e) => seen.push(e.payload));
    fake().emit("activity-log", { id: "1" });
    fake().emit("chat-message", { user: "u", message: "m" });
    fake().emit("activity-log", { id: "2" });
    expect(seen).toEqual([{ id: "1" }, { id: "2" }]);
  });

  it("hands the handler the whole event, payload under `payload`", async () => {
    const handler = vi.fn();
    await listenEvent("auth-error", handler);
    fake().emit("auth-error", "Authorization failed: expired");
    expect(handler).toHaveBeenCalledWith({
      event: "auth-error",
      id: fake().listeners[0].eventId,
      payload: "Authorization failed: expired",
    });
  });

  it("unlisten drops the local callback at once, then tells the shell with the listener id", async () => {
    const handler = vi.fn();
    const unlisten = await listenEvent("giveaway-updated", handler);
    const eventId = fake().listeners[0].eventId;

    unlisten();
    // Gone before the shell has even answered the unlisten request.
    expect(fake().callbacks.size).toBe(0);
    expect(fake().sent.at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: { event: "giveaway-updated", eventId } });

    fake().emit("giveaway-updated");
    expect(handler).not.toHaveBeenCalled();
    expect(fake().listeners).toHaveLength(0);

    unlisten();
    expect(fake().requests("plugin:event|unlisten")).toHaveLength(1);
  });

  it("ignores an event the shell was already delivering when unlisten ran", async () => {
    const handler = vi.fn();
    const unlisten = await listenEvent("chat-message", handler);
    const [callback] = fake().callbacks.values();
    unlisten();
    callback({ event: "chat-message", id: 1, payload: { user: "u", message: "late" } });
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps other subscriptions to the same event alive", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = await listenEvent("status-changed", a);
    await listenEvent("status-changed", b);
    unlistenA();
    fake().emit("status-changed", {});
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  it("leaving before the shell confirmed still ends the subscription once it is confirmed", async () => {
    let confirm!: (id: number) => void;
    fake().respond("plugin:event|listen", (args: Record<string, unknown>) => {
      return new Promise<number>((resolve) => {
        confirm = (id) => {
          fake().listeners.push({ event: args.event as string, eventId: id, handler: args.handler as number });
          resolve(id);
        };
      });
    });
    const handler = vi.fn();
    const pending = listenEvent("activity-log", handler);
    // A page that is left waits for the pending subscription and then ends it.
    const left = pending.then((unlisten) => unlisten());
    confirm(7);
    await left;
    expect(fake().callbacks.size).toBe(0);
    expect(fake().requests("plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "activity-log", eventId: 7 } },
    ]);
    fake().emit("activity-log", {});
    expect(handler).not.toHaveBeenCalled();
  });

  it("a refused listen fails with the shell's text and leaves no callback behind", async () => {
    fake().fail("plugin:event|listen", "Command plugin:event|listen not allowed by ACL");
    await expect(listenEvent("status-changed", () => {})).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(fake().callbacks.size).toBe(0);
  });

  it("a failed unlisten request is swallowed", async () => {
    const unlisten = await listenEvent("status-changed", () => {});
    fake().fail("plugin:event|unlisten", "gone");
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      unlisten();
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
