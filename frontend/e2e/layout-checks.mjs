// What the browser tests check of a drawn window: nothing past its edges, no
// cut text, no control without an accessible name, where the keyboard focus is.

/**
 * Elements wider than the window or reaching past its edges, and elements
 * whose text does not fit them (an ellipsis with the full text as the
 * element's tooltip is allowed).
 */
export function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const width = document.documentElement.clientWidth;
    const describe = (el) =>
      `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${(el.textContent || "").trim().slice(0, 40)}"`;
    const scrolls = (el) => {
      for (let p = el.parentElement; p; p = p.parentElement) {
        const o = getComputedStyle(p).overflowX;
        if (o === "auto" || o === "scroll") return true;
      }
      return false;
    };
    for (const el of document.querySelectorAll("#root *")) {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden" || style.opacity === "0") continue;
      if ((rect.right > width + 1 || rect.left < -1 || rect.width > width + 1) && !scrolls(el)) {
        faults.push(`past the window: ${describe(el)} (${Math.round(rect.left)}..${Math.round(rect.right)} of ${width})`);
      }
      const ownText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!ownText || style.overflowX === "auto" || style.overflowX === "scroll") continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
        const ellipsis = style.textOverflow === "ellipsis" && (el.title || el.closest("[title]"));
        if (!ellipsis) faults.push(`text cut: ${describe(el)} (${el.scrollWidth} > ${el.clientWidth})`);
      }
    }
    return faults;
  });
}

/**
 * The element with the keyboard focus: its kind and role, name, pressed and
 * checked state, whether its focus shows and whether it is scrolled into view.
 */
export function focusedElement(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const rect = el.getBoundingClientRect();
    return {
      tag: el.tagName,
      role: el.getAttribute("role") || el.tagName.toLowerCase(),
      className: String(el.className),
      name: el.getAttribute("aria-label") || el.getAttribute("placeholder") || (el.textContent || "").trim(),
      pressed: el.getAttribute("aria-pressed"),
      checked: el.getAttribute("aria-checked"),
      outline: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      inView: rect.bottom > 0 && rect.top < window.innerHeight,
    };
  });
}

/** Buttons, links and fields without an accessible name. */
export function unnamedControls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#root button, #root a[href], #root input, #root select")]
      .filter((el) => {
        if (el.getAttribute("aria-label") || el.getAttribute("aria-labelledby") || el.title) return false;
        if (el.id && document.querySelector(`label[for="${el.id}"]`)) return false;
        if (el.closest("label")) return false;
        if (el.tagName === "INPUT" && el.placeholder) return false;
        return !(el.textContent || "").trim();
      })
      .map((el) => el.outerHTML.slice(0, 120)),
  );
}
