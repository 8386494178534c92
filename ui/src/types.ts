// The records the page exchanges with the back end, and its own.

export type WindowMode = 'desktop' | 'pinned';
export type SortMode = 'name' | 'modified' | 'type';
export type DropMode = 'smart' | 'move' | 'copy' | 'shortcut';

export interface TabItem {
  id: string;
  name: string;
  path: string;
}

export interface AppConfig {
  tabs: TabItem[];
  activeTabId: string;
  opacity: number;
  iconSize: number;
  dropMode: DropMode;
  sortMode: SortMode;
  windowMode: WindowMode;
  locked: boolean;
  customOrders: Record<string, string[]>;
  windowX?: number | null;
  windowY?: number | null;
  windowWidth?: number | null;
  windowHeight?: number | null;
}

export interface FileItem {
  name: string;
  displayName: string;
  path: string;
  isDir: boolean;
  extension: string;
  modified: number;
  size: number;
  icon: string | null;
}

export interface DropResult {
  succeeded: number;
  skipped: number;
  errors: string[];
}

export type MenuAnchor<T> = { x: number; y: number } & T;
export type TabMenuAnchor = MenuAnchor<{ tab: TabItem }>;
export type FileMenuAnchor = MenuAnchor<{ item: FileItem }>;

export interface RenameTarget {
  kind: 'tab' | 'file';
  idOrPath: string;
}

export interface DropIndicator {
  left: number;
  top: number;
  height: number;
}

interface DragStateBase {
  startX: number;
  startY: number;
  x: number;
  y: number;
  active: boolean;
  position: 'before' | 'after';
  indicator: DropIndicator | null;
}

export interface TabDragState extends DragStateBase {
  tab: TabItem;
  targetTabId: string | null;
}

export interface TileDragState extends DragStateBase {
  item: FileItem;
  targetPath: string | null;
}
