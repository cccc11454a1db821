import { api } from "../../ipc";
import type { AppSettings } from "../../ipc/types";

/**
 * Stores only the given fields, written onto the settings as the core holds them now: half-typed text
 * elsewhere on the page, and values that another panel stored meanwhile, are left as they are.
 */
export async function saveFields(patch: Partial<AppSettings>): Promise<AppSettings> {
  const fresh = await api.getSettings();
  const next = { ...fresh, ...patch };
  await api.saveSettings(next);
  return next;
}
