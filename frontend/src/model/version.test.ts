import { describe, expect, it } from "vitest";
import cmake from "../../../CMakeLists.txt?raw";
import packageText from "../../package.json?raw";
import { PROGRAM_VERSION } from "./version";

describe("program version", () => {
  it("is package.json's version, equal to the native project's", () => {
    const fromPackage = JSON.parse(packageText).version;
    const fromCmake = /\bproject\s*\(\s*\w+[^)]*\bVERSION\s+([0-9][0-9.]*)/.exec(cmake)?.[1];
    expect(fromCmake).toMatch(/^\d+\.\d+\.\d+$/);
    expect(fromPackage).toBe(fromCmake);
    expect(PROGRAM_VERSION).toBe(fromPackage);
  });
});
