import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(cleanup);

// jsdom draws nothing: a canvas has no context here, as in a page without one
// (the browser tests draw for real).
HTMLCanvasElement.prototype.getContext = (() => null) as never;
