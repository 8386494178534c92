// The page's eleven line icons: 24-unit square, 2-unit round strokes, no fill.
export {
  CirclePlus as PlusCircleIcon,
  Ellipsis as DotsIcon,
  File as SheetIcon,
  Folder as FolderIcon,
  FolderOpen as FolderOpenIcon,
  Pencil as PencilIcon,
  Pin as PinIcon,
  Power as PowerIcon,
  RefreshCw as RefreshIcon,
  Trash as BinIcon,
  Upload as UploadIcon,
} from 'lucide-preact';
