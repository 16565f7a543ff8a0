// Hooks the desktop shell calls on the main window (file drop and the tray's update check).
declare global {
  interface Window {
    __VEXO_DRAG_ENTER__?: () => void;
    __VEXO_DRAG_LEAVE__?: () => void;
    __VEXO_INSERT_FILES__?: (paths: string[]) => void;
    __VEXO_CHECK_UPDATE__?: () => void;
  }
}
export {};
