// A live player in React 19: a video, the card zones over it, and the card under the mouse. The
// video can be switched (a new `key` makes React put a new <video> in the old one's place); the
// overlay follows it by its id.
import { useEffect, useRef, useState } from 'react';
import { LiveClient } from 'ghm-viewer';
import { defineZoneOverlay, type ZoneOverlayElement } from 'ghm-viewer/overlay';
// <ghm-zone-overlay> in TSX: its attributes and events.
import type {} from 'ghm-viewer/react';

defineZoneOverlay();

export function Player({ ws, sources }: { ws: string; sources: string[] }) {
  const overlay = useRef<ZoneOverlayElement>(null);
  const [source, setSource] = useState(0);
  const [card, setCard] = useState('none');
  useEffect(() => {
    const element = overlay.current;
    if (!element) return undefined;
    // The overlay takes the packets, and starts over on each new connection.
    const client = new LiveClient(ws, { board: element, onRefused: (error) => console.warn(error.kind, error.message) });
    client.start();
    return () => client.stop();
  }, [ws]);
  return (
    <>
      <div className="player">
        <video key={source} id="stream" src={sources[source] || undefined} muted playsInline controls />
        <ghm-zone-overlay ref={overlay} for="stream" onzoneenter={(event) => setCard(event.detail.id)} onzoneleave={() => setCard('none')} />
      </div>
      <p>
        <button type="button" id="switch" onClick={() => setSource((n) => (n + 1) % Math.max(1, sources.length))}>Switch the stream</button>
        <button type="button" onClick={() => void overlay.current?.toggleFullscreen()}>Fullscreen</button>
        card: <span id="card">{card}</span>
      </p>
    </>
  );
}
