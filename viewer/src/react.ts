// Types only, for React 19 with TypeScript: <ghm-zone-overlay> in TSX, its attributes and its
// events (React 19 adds a custom element's `on<event>` props as listeners). Bring them in once:
//   import type {} from 'ghm-viewer/react';
// The element itself comes from 'ghm-viewer/overlay'.
import type { DetailedHTMLProps, HTMLAttributes } from 'react';

import type { OverlayStateDetail, ZoneEventDetail, ZoneOverlayElement } from './ZoneOverlayElement.js';
import type { PacketError } from './PacketError.js';

/** The props of <ghm-zone-overlay> in TSX. */
export interface ZoneOverlayProps extends DetailedHTMLProps<HTMLAttributes<ZoneOverlayElement>, ZoneOverlayElement> {
  /** The id of the video (or canvas, or image) the zones lie over. */
  for?: string;
  /** Shows each card's id in its zone. */
  labels?: boolean | '';
  onzoneenter?: (event: CustomEvent<ZoneEventDetail>) => void;
  onzoneleave?: (event: CustomEvent<ZoneEventDetail>) => void;
  onzoneclick?: (event: CustomEvent<ZoneEventDetail>) => void;
  onpacketerror?: (event: CustomEvent<PacketError>) => void;
  onoverlaystate?: (event: CustomEvent<OverlayStateDetail>) => void;
}

declare module 'react' {
  namespace JSX {
    interface IntrinsicElements {
      'ghm-zone-overlay': ZoneOverlayProps;
    }
  }
}
