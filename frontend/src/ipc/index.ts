export { invokeCommand, errorText } from "./invoke";
export { api, type Api } from "./api";
export { listenEvent, type AppEvent, type UnlistenFn } from "./events";
export {
  openFileDialog,
  saveFileDialog,
  showMessage,
  openExternal,
  isLaunchAtLoginEnabled,
  enableLaunchAtLogin,
  disableLaunchAtLogin,
  dialogPresets,
  quitApp,
  hasTray,
  type DialogFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
  type MessageOptions,
  type MessageKind,
} from "./shell";
export { setBridge, type WavelarkBridge } from "./bridge";
export type * from "./types";
