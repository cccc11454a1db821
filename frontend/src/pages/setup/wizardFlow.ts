// Where the set-up wizard goes next: one pure table of (step, event) → next place, so every road through
// it can be read, and tested, in one place. Saving and signing in are the wizard's work; the table only
// says when a sign-in starts.

export type Step =
  | "welcome"
  | "account"
  | "guide"
  | "paste"
  | "bot-create"
  | "bot-mod"
  | "bot-channel"
  | "authorize"
  | "done";
export type Road = "walkthrough" | "paste";

/** The Client ID guide's last page (pages 0 to 3). */
export const LAST_GUIDE_PAGE = 3;

export interface Place {
  step: Step;
  road: Road;
  guidePage: number;
}

export type WizardEvent =
  | "walkthrough" // "Walk me through…" / "Need help instead?"
  | "paste" // "I have a Client ID", or a stored Client ID on opening
  | "back"
  | "next" // the step's primary button, after its save succeeded
  | "code" // a sign-in code arrived
  | "signed-in"
  | "bot-instead"; // "Connect as bot instead"

export interface Move {
  place: Place;
  /** The sign-in starts now (the place stays until its code arrives). */
  signIn: boolean;
}

export const START: Place = { step: "welcome", road: "walkthrough", guidePage: 0 };

export function nextPlace(at: Place, event: WizardEvent, bot: boolean): Move {
  const walkthrough = at.road === "walkthrough";
  const to = (step: Step, change: Partial<Place> = {}): Move => ({ place: { ...at, step, ...change }, signIn: false });
  const signIn: Move = { place: at, signIn: true };
  const stay: Move = { place: at, signIn: false };

  if (event === "code") return to("authorize");
  if (event === "signed-in") return to("done");
  if (event === "walkthrough") return to("account", { road: "walkthrough" });
  if (event === "paste") return to("paste", { road: "paste" });

  switch (at.step) {
    case "paste":
      if (event === "back") return to("welcome");
      if (event === "next") return to("account");
      return stay;
    case "account":
      if (event === "back") return to(walkthrough ? "welcome" : "paste");
      if (event === "next") {
        if (bot) return to("bot-create");
        return walkthrough ? to("guide", { guidePage: 0 }) : signIn;
      }
      return stay;
    case "guide":
      if (event === "back") {
        if (at.guidePage > 0) return to("guide", { guidePage: at.guidePage - 1 });
        return to(bot ? "bot-create" : "account");
      }
      if (event === "next") {
        if (at.guidePage < LAST_GUIDE_PAGE) return to("guide", { guidePage: at.guidePage + 1 });
        return bot ? to("bot-mod") : signIn;
      }
      return stay;
    case "bot-create":
      if (event === "back") return to("account");
      if (event === "next") return walkthrough ? to("guide", { guidePage: 0 }) : to("bot-mod");
      return stay;
    case "bot-mod":
      if (event === "back") return to(walkthrough ? "guide" : "bot-create");
      if (event === "next") return to("bot-channel");
      return stay;
    case "bot-channel":
      if (event === "back") return to("bot-mod");
      if (event === "next") return signIn;
      return stay;
    case "authorize":
      if (event === "back") return to(bot ? "bot-channel" : walkthrough ? "guide" : "account");
      return stay;
    case "done":
      if (event === "bot-instead") return to("bot-create");
      return stay;
    case "welcome":
      return stay;
  }
}
