// The library view with 5,000 items in headless chromium against the same
// view with 500 in the same run: first render (from the configuration's
// arrival to the first painted frame with cards), one keystroke in the search
// box (to the next painted frame, once the page is idle), and the images the
// first screen creates.
//   node bench/library.bench.mjs
import { libraryItems, mainWindowBridge } from "../e2e/fixtures/main-window.mjs";
import { openPage, startBrowser, startServer } from "../e2e/harness.mjs";

const RUNS = 5;
const server = await startServer();
const browser = await startBrowser();

// Times the configuration's arrival: the fake bridge's get_config answer.
const TIMING = `(() => {
  const wrap = () => {
    const b = window.__KR_BRIDGE__;
    if (!b || b.__timed) return;
    const invoke = b.invoke.bind(b);
    b.invoke = (command, args) => {
      const p = invoke(command, args);
      if (command === "get_config") p.then(() => { window.__krConfigAt = performance.now(); });
      return p;
    };
    b.__timed = true;
  };
  wrap();
  document.addEventListener("DOMContentLoaded", wrap);
})();`;

async function measure(count) {
  const bridge = mainWindowBridge(libraryItems(count), { storage: { "korvendal.locale.v1": "zh" } });
  const { page } = await openPage(browser, server, "", { ...bridge, replies: { ...bridge.replies } });
  await page.addInitScript({ content: TIMING });
  await page.setViewportSize({ width: 1240, height: 800 });
  await page.reload();
  const first = await page.evaluate(
    () =>
      new Promise((done) => {
        const check = () => {
          if (window.__krConfigAt !== undefined && document.querySelector(".wp-card")) {
            requestAnimationFrame(() =>
              setTimeout(() => {
                done({
                  ms: performance.now() - window.__krConfigAt,
                  cards: document.querySelectorAll(".wp-card").length,
                  images: document.querySelectorAll("img").length,
                });
              }, 0),
            );
          } else requestAnimationFrame(check);
        };
        check();
      }),
  );
  // the built-in previews drawn for the default library shown before the
  // configuration arrived are finished first
  await page.waitForTimeout(3000);
  const keystroke = await page.evaluate(
    () =>
      new Promise((done) => {
        const input = document.querySelector(".library-search");
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const t0 = performance.now();
        setter.call(input, "海");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
      }),
  );
  await page.close();
  return { ...first, keystroke };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const rows = [];
  for (const count of [500, 5000]) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await measure(count));
    rows.push({
      count,
      first: median(runs.map((r) => r.ms)),
      keystroke: median(runs.map((r) => r.keystroke)),
      cards: runs[0].cards,
      images: runs[0].images,
    });
  }
  const [ref, big] = rows;
  console.log(`library view, median of ${RUNS} runs (1240x800)`);
  console.log("| items | first render ms | filter keystroke ms | cards drawn | images created |");
  console.log("|---:|---:|---:|---:|---:|");
  for (const r of rows) {
    console.log(`| ${r.count} | ${r.first.toFixed(1)} | ${r.keystroke.toFixed(1)} | ${r.cards} | ${r.images} |`);
  }
  console.log(
    `5000 against 500 items: first render ×${(big.first / ref.first).toFixed(2)}, keystroke ×${(big.keystroke / ref.keystroke).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await server.close();
}
