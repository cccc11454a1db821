import { useState } from "react";
import { api, errorText, openExternal } from "../../ipc";
import type { AppSettings, DeviceCodeResponse, EventName } from "../../ipc/types";
import { useEvent } from "../../ui/useEvent";
import { saveFields } from "./saveSettings";
import { useShown } from "../../ui/useLoad";

export interface Note {
  text: string;
  error: boolean;
}
export const NO_NOTE: Note = { text: "", error: false };

interface DeviceGrantSteps {
  /** The Twitch fields the page holds: stored before Twitch is asked, so the grant is checked against them. */
  fields: () => Partial<AppSettings>;
  /** Asks the core for a device code. */
  begin: () => Promise<DeviceCodeResponse>;
  /** The core's events for this grant. */
  successEvent: EventName;
  errorEvent: EventName;
  /** Replaces the page's copy with the settings as stored after the grant. */
  onReload: (fresh: AppSettings) => void;
  /** The note once granted, from the settings as stored now. */
  grantedText: (fresh: AppSettings) => string;
  /** What the bot needs to take the grant up (failures show on the dashboard). */
  afterwards: () => Promise<unknown>;
}

export interface DeviceGrant {
  /** The outcome, shown beside the button that started it. */
  note: Note;
  setNote: (note: Note) => void;
  /** The code waiting to be entered on Twitch, while there is one. */
  code: DeviceCodeResponse | null;
  /** True from the press until Twitch answers or the streamer cancels. */
  busy: boolean;
  start: () => Promise<void>;
  /** Closes the code box and frees the button (Cancel). */
  close: () => void;
}

/**
 * One device-code grant on the Settings page (the bot's sign-in, or the streamer's ad permission): the
 * press, the code box, and the core's answer, each outcome kept beside its own button.
 */
export function useDeviceGrant(steps: DeviceGrantSteps): DeviceGrant {
  const [note, setNote] = useState<Note>(NO_NOTE);
  const [code, setCode] = useState<DeviceCodeResponse | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useShown();

  const close = () => {
    setCode(null);
    setBusy(false);
  };
  const fail = (text: string) => setNote({ text, error: true });

  const start = async () => {
    setBusy(true);
    setNote(NO_NOTE);
    try {
      await saveFields(steps.fields());
      const answer = await steps.begin();
      if (!alive.current) return;
      setCode(answer);
      await openExternal(answer.verificationUri);
    } catch (err) {
      if (!alive.current) return;
      fail(errorText(err));
      setBusy(false);
    }
  };

  useEvent(steps.successEvent, () => {
    void (async () => {
      let fresh: AppSettings;
      try {
        fresh = await api.getSettings();
      } catch (err) {
        if (alive.current) fail(errorText(err));
        return;
      }
      if (!alive.current) return;
      steps.onReload(fresh);
      close();
      setNote({ text: steps.grantedText(fresh), error: false });
      steps.afterwards().catch(() => {});
    })();
  });
  useEvent(steps.errorEvent, (payload) => {
    fail(String(payload ?? ""));
    close();
  });

  return { note, setNote, code, busy, start, close };
}
