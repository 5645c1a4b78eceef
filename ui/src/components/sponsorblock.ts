import type { TextKey } from "../texts";

/** The SponsorBlock categories, as stored in `sponsorblockRemove` and `sponsorblockMark`. */
export const sponsorblockCategories: ReadonlyArray<{ id: string; key: TextKey }> = [
  { id: "sponsor", key: "sponsorblockSponsor" },
  { id: "intro", key: "sponsorblockIntro" },
  { id: "outro", key: "sponsorblockOutro" },
  { id: "selfpromo", key: "sponsorblockSelfpromo" },
  { id: "interaction", key: "sponsorblockInteraction" },
];
