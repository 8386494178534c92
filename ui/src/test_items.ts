import type { FileItem } from './types';

/** A plain file named `name` in C:\f, for the unit tests. */
export const item = (name: string): FileItem => ({
  name,
  displayName: name,
  path: `C:\\f\\${name}`,
  isDir: false,
  extension: '',
  modified: 0,
  size: 0,
  icon: null,
});
