import { en, type TextKey } from "./en";
import { pt } from "./pt";

export type { TextKey };
export type Language = "en" | "pt";
export type TextParams = Record<string, string | number | boolean | null | undefined>;

export const dictionaries: Record<Language, Record<TextKey, string>> = { en, pt };

/** The page's language: the setting when it names a dictionary, English otherwise and until loaded. */
export function pageLanguage(setting: string | null | undefined): Language {
  return setting === "pt" ? "pt" : "en";
}

function lookup(table: Record<string, string> | undefined, key: string): string | undefined {
  return table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/**
 * The text of `key` in `language`, falling back to English and then to the key itself, with
 * each given parameter's placeholder ("{name}") replaced by its value. The result is plain
 * text: callers render it as text, never as markup.
 */
export function translate(language: string, key: string, params?: TextParams): string {
  const table: Record<string, string> =
    language === "en" || language === "pt" ? dictionaries[language] : en;
  let text = lookup(table, key) ?? lookup(en, key) ?? key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/** The `t` property handed to every page component. */
export type Translate = (key: TextKey, params?: TextParams) => string;

export function translator(language: string): Translate {
  return (key, params) => translate(language, key, params);
}

/** A count in the singular for one, else in the plural form the dictionaries give. */
export function countText(t: Translate, n: number, one: TextKey, many: TextKey): string {
  return t(n === 1 ? one : many, { n });
}
