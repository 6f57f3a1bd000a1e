// A minimal player: a video, the card zones over it, and either a live session (?ws=URL, the
// module's packet WebSocket), an HLS stream whose video carries the packets (?hls=URL[&latency=S],
// played with hls.js, S seconds behind the live edge) or a recording with its packet track
// (?video=URL[&track=URL]). Optional: &size=WxH (the player's size), &fit=contain|cover|fill|none|scale-down.
import { HlsPacketSource, LiveClient, PacketTimeline, parsePacketTrack } from 'ghm-viewer';
import 'ghm-viewer/overlay';

const params = new URLSearchParams(location.search);
const player = document.getElementById('player');
const video = document.getElementById('video');
const overlay = document.getElementById('overlay');
const status = document.getElementById('status');
const cardText = document.getElementById('card');

const size = /^(\d+)x(\d+)$/.exec(params.get('size') ?? '');
if (size) {
  player.style.setProperty('--player-width', `${size[1]}px`);
  player.style.setProperty('--player-height', `${size[2]}px`);
}
if (params.get('fit')) player.style.setProperty('--player-fit', params.get('fit'));

// The card under the mouse, and a click: a player would open the card's details here.
overlay.addEventListener('zoneenter', (event) => (cardText.textContent = `${event.detail.id} (${event.detail.list}, family ${event.detail.family})`));
overlay.addEventListener('zoneleave', () => (cardText.textContent = 'none'));
overlay.addEventListener('zoneclick', (event) => console.log('card clicked', event.detail.id));

// Live, before a packet names the picture's size and before the video has a frame, the overlay
// holds the cards and can place none of them: say so.
const note = document.getElementById('note');
function showNote() {
  const held = overlay.board.zones().length;
  note.textContent = overlay.state === 'no-size' && held > 0 ? `${held} cards, placed when the picture's size is known` : '';
}
overlay.addEventListener('overlaystate', showNote);

document.getElementById('play').addEventListener('click', () => (video.paused ? video.play() : video.pause()));
// The box of the video and the overlay goes fullscreen, zones and all (a fullscreen video alone would hide them).
document.getElementById('fullscreen').addEventListener('click', () => overlay.toggleFullscreen());

async function playRecording(url) {
  const trackUrl = params.get('track') ?? url.replace(/\.[^./]+$/, '') + '.packets.jsonl';
  const response = await fetch(trackUrl);
  if (!response.ok) throw new Error(`no packet track at ${trackUrl} (HTTP ${response.status})`);
  const track = parsePacketTrack(await response.text());
  overlay.timeline = new PacketTimeline(track);
  video.src = url;
  await new Promise((resolve, reject) => {
    video.addEventListener('loadeddata', resolve, { once: true });
    video.addEventListener('error', () => reject(new Error(`cannot play ${url}`)), { once: true });
  });
  status.textContent = `${track.header.recording}: ${track.packets.length} packets${track.notes.length ? `, ${track.notes.length} lines skipped` : ''}`;
}

function followLive(url) {
  video.poster = params.get('poster') ?? '';
  const show = (s) => (status.textContent = `${s.state} ${s.url}${s.state === 'waiting' ? `, next try in ${(s.retryIn / 1000).toFixed(1)} s` : ''} (${s.packets} packets)`);
  const client = new LiveClient(url, {
    // The overlay takes each packet, and starts over on each new connection (after a reconnect
    // it shows what a viewer joining then sees).
    board: overlay,
    // onStatus comes with each change of state; the packet count moves in between.
    onPacket: () => {
      show(client.status);
      showNote();
    },
    onStatus: show,
    onRefused: (error) => console.warn(`skipped (${error.kind}):`, error.message),
  });
  client.start();
  return client;
}

const hlsParts = {};
async function playHls(url) {
  // hls.js only for this kind of source; the import map (or a bundler) finds it.
  const { default: Hls } = await import('hls.js');
  const latency = Number(params.get('latency') ?? '');
  const hls = new Hls(latency > 0 ? { liveSyncDuration: latency, liveMaxLatencyDuration: latency + 10 } : {});
  let packets = 0;
  const source = new HlsPacketSource(hls, {
    onPacket: () => (status.textContent = `${url}: ${++packets} packets`),
    onRefused: (error, pts) => console.warn(`skipped a packet at ${pts.toFixed(3)} s:`, error.message),
  });
  overlay.timeline = source.timeline;
  Object.assign(hlsParts, { hls, source });
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (data.fatal) status.textContent = `${url}: ${data.type} ${data.details}`;
  });
  hls.loadSource(url);
  hls.attachMedia(video);
  await new Promise((resolve) => video.addEventListener('loadeddata', resolve, { once: true }));
  video.play().catch(() => (status.textContent = `${url}: press Play`));
}

const videoUrl = params.get('video');
const wsUrl = params.get('ws');
const hlsUrl = params.get('hls');
const ready = videoUrl ? playRecording(videoUrl) : hlsUrl ? playHls(hlsUrl) : wsUrl ? Promise.resolve(followLive(wsUrl)) : Promise.resolve();
ready.catch((error) => (status.textContent = error.message));
// For scripts and checks: the parts of the page (with ?hls=, `hls` and `source` too).
window.ghmPlayer = Object.assign(hlsParts, { video, overlay, ready: ready.then(() => undefined) });
