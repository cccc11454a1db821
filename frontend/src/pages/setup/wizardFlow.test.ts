import { describe, expect, it } from "vitest";
import { LAST_GUIDE_PAGE, nextPlace, START, type Place, type Step, type WizardEvent } from "./wizardFlow";

// Runs the events from the start; a sign-in is answered with its code, as the core does.
function walk(events: WizardEvent[], bot: boolean): Step[] {
  let at: Place = START;
  const steps: Step[] = [];
  for (const e of events) {
    let move = nextPlace(at, e, bot);
    if (move.signIn) move = nextPlace(move.place, "code", bot);
    at = move.place;
    if (steps.at(-1) !== at.step) steps.push(at.step);
  }
  return steps;
}

const guide: WizardEvent[] = Array(LAST_GUIDE_PAGE + 1).fill("next");

describe("the set-up wizard's roads", () => {
  it.each([
    ["walkthrough, own account", false, ["walkthrough", "next", ...guide, "signed-in"],
      ["account", "guide", "authorize", "done"]],
    ["walkthrough, bot account", true, ["walkthrough", "next", "next", ...guide, "next", "next", "signed-in"],
      ["account", "bot-create", "guide", "bot-mod", "bot-channel", "authorize", "done"]],
    ["paste, own account", false, ["paste", "next", "next", "signed-in"], ["paste", "account", "authorize", "done"]],
    ["paste, bot account", true, ["paste", "next", "next", "next", "next", "next", "signed-in"],
      ["paste", "account", "bot-create", "bot-mod", "bot-channel", "authorize", "done"]],
  ] as const)("%s", (_, bot, events, steps) => {
    expect(walk([...events], bot)).toEqual(steps);
  });

  it.each([
    // [road, bot, from, guide page, to]
    ["walkthrough", false, "account", 0, "welcome"],
    ["paste", false, "account", 0, "paste"],
    ["walkthrough", true, "guide", 0, "bot-create"],
    ["walkthrough", false, "guide", 0, "account"],
    ["walkthrough", false, "guide", 2, "guide"],
    ["walkthrough", true, "bot-mod", 3, "guide"],
    ["paste", true, "bot-mod", 0, "bot-create"],
    ["walkthrough", true, "authorize", 3, "bot-channel"],
    ["walkthrough", false, "authorize", 3, "guide"],
    ["paste", false, "authorize", 0, "account"],
  ] as const)("Back on the %s road (bot %s) from %s (page %s) goes to %s", (road, bot, step, guidePage, to) => {
    const move = nextPlace({ road, step, guidePage }, "back", bot);
    expect(move.place.step).toBe(to);
    expect(move.signIn).toBe(false);
    if (to === "guide" && step === "guide") expect(move.place.guidePage).toBe(guidePage - 1);
  });

  it("a mismatched sign-in goes back to the bot account; unknown events change nothing", () => {
    expect(nextPlace({ ...START, step: "done" }, "bot-instead", true).place.step).toBe("bot-create");
    expect(nextPlace(START, "next", false)).toEqual({ place: START, signIn: false });
  });
});
