import {
  FileAudio,
  Image,
  Info,
  Maximize2,
  Minimize2,
  Music,
  RefreshCw,
  Scissors,
  VolumeX,
  type LucideIcon,
} from "lucide-react";
import type { TextKey } from "../../texts";
import type { ToolId } from "./toolLogic";

export interface CatalogueEntry {
  id: ToolId;
  name: TextKey;
  description: TextKey;
  icon: LucideIcon;
  category: "video" | "audio" | "info";
}

export const toolCatalogue: readonly CatalogueEntry[] = [
  { id: "trim", name: "trimVideo", description: "trimDesc", icon: Scissors, category: "video" },
  { id: "compress", name: "compressVideo", description: "compressDesc", icon: Minimize2, category: "video" },
  { id: "convertVideo", name: "convertFormat", description: "convertDesc", icon: RefreshCw, category: "video" },
  { id: "gif", name: "videoToGif", description: "gifDesc", icon: Image, category: "video" },
  { id: "extractAudio", name: "extractAudio", description: "extractDesc", icon: Music, category: "audio" },
  { id: "convertAudio", name: "convertAudio", description: "audioDesc", icon: FileAudio, category: "audio" },
  { id: "resize", name: "changeResolution", description: "resolutionDesc", icon: Maximize2, category: "video" },
  { id: "removeAudio", name: "removeAudio", description: "removeAudioDesc", icon: VolumeX, category: "video" },
  { id: "info", name: "mediaInfo", description: "mediaInfoDesc", icon: Info, category: "info" },
];

export function catalogueEntry(id: string): CatalogueEntry | undefined {
  return toolCatalogue.find((entry) => entry.id === id);
}
