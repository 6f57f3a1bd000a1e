// The browser part of the package: the overlay element, defined as <ghm-zone-overlay> on import.
// Kept apart from the main entry so that the decoder, the live client and the timeline load in
// Node and workers too, where there is no HTMLElement.
import { ZoneOverlayElement } from './ZoneOverlayElement.js';

export { ZoneOverlayElement } from './ZoneOverlayElement.js';
export type { DrawnZone, OverlayMedia, ZoneEventDetail } from './ZoneOverlayElement.js';

/** The tag the overlay is defined as. */
export const ZoneOverlayTag = 'ghm-zone-overlay';

if (!customElements.get(ZoneOverlayTag)) customElements.define(ZoneOverlayTag, ZoneOverlayElement);

declare global {
  interface HTMLElementTagNameMap {
    'ghm-zone-overlay': ZoneOverlayElement;
  }
}
