import { describe, expect, it } from "vitest";
import { categoryChange, modeChange, sponsorblockMode } from "./MediaOptions";

const lists = (remove: string[], mark: string[]) => ({ sponsorblockRemove: remove, sponsorblockMark: mark });

describe("SponsorBlock", () => {
  it.each<[string[], string[], string]>([
    [[], [], "off"],
    [["intro"], [], "remove"],
    [[], ["outro"], "mark"],
    [["intro"], ["outro"], "remove"],
  ])("remove %j and mark %j read as %s", (remove, mark, mode) => {
    expect(sponsorblockMode(lists(remove, mark))).toBe(mode);
  });

  it("carries the chosen categories to a new mode, starting with sponsor", () => {
    expect(modeChange(lists([], []), "remove")).toEqual(lists(["sponsor"], []));
    expect(modeChange(lists(["intro", "outro"], []), "mark")).toEqual(lists([], ["intro", "outro"]));
    expect(modeChange(lists(["intro"], ["x"]), "off")).toEqual(lists([], []));
  });

  it("edits only the active list from the pills", () => {
    expect(categoryChange(lists([], ["intro"]), "sponsor")).toEqual({ sponsorblockMark: ["intro", "sponsor"] });
    expect(categoryChange(lists(["intro"], ["outro"]), "intro")).toEqual({ sponsorblockRemove: [] });
  });
});
