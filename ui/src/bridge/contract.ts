// The command and event names and the download failure kinds the page shares with the core:
// the same data file the core embeds at build time, so a name known to one side only is caught
// by the tests of both.
import contract from "../../../config/contract.json";

export type CommandKind = "sync" | "async";

interface CommandEntry {
  name: string;
  kind: CommandKind;
}

const commands = contract.commands as CommandEntry[];

/** Every command name of the core, in the order of the data file. */
export const commandNames: readonly string[] = commands.map((c) => c.name);

/** Every event name the core sends. */
export const eventNames: readonly string[] = contract.events;

/** The kind of a command: "sync" answers from the core's main loop, "async" from a task. */
export function commandKind(name: string): CommandKind | undefined {
  return commands.find((c) => c.name === name)?.kind;
}

interface FailureKindEntry {
  name: string;
  suggestsUpdate: boolean;
}

const failureKinds = contract.failureKinds as FailureKindEntry[];

/** Every kind a failed download's status can name ("errorKind"), in the order of the data file. */
export const failureKindNames: readonly string[] = failureKinds.map((k) => k.name);

/** Whether updating yt-dlp may mend a failure of this kind; false for an unknown name. */
export function failureSuggestsUpdate(kind: string): boolean {
  return failureKinds.find((k) => k.name === kind)?.suggestsUpdate ?? false;
}
