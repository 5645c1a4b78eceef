// The program's version, put in by the build from the VERSION file.
declare const __APP_VERSION__: string;

export const appVersion: string = __APP_VERSION__;
