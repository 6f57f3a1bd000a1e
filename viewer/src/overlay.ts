// The browser part of the package: the overlay element, defined as <ghm-zone-overlay> on import
// (where there is a DOM) or by defineZoneOverlay(). Kept apart from the main entry so that the
// decoder, the live client and the timeline load in Node and workers too. Importing it where
// there is no DOM (server-side rendering) defines nothing and throws nothing.
import { ZoneOverlayElement } from './ZoneOverlayElement.js';

export { ZoneOverlayElement } from './ZoneOverlayElement.js';
export type { DrawnZone, OverlayMedia, OverlayState, OverlayStateDetail, ZoneEventDetail } from './ZoneOverlayElement.js';

/** The tag the overlay is defined as. */
export const ZoneOverlayTag = 'ghm-zone-overlay';

/**
 * Defines <ghm-zone-overlay> (once; later calls do nothing) and returns its class. Importing this
 * entry does it already; call it where only types are imported from here (a bundler drops such
 * an import, and the element would stay undefined), or after server-side rendering in the
 * browser. Returns undefined where there is no custom element registry.
 */
export function defineZoneOverlay(): typeof ZoneOverlayElement | undefined {
  if (typeof customElements === 'undefined') return undefined;
  if (!customElements.get(ZoneOverlayTag)) customElements.define(ZoneOverlayTag, ZoneOverlayElement);
  return customElements.get(ZoneOverlayTag) as typeof ZoneOverlayElement;
}

defineZoneOverlay();

declare global {
  interface HTMLElementTagNameMap {
    'ghm-zone-overlay': ZoneOverlayElement;
  }
}
