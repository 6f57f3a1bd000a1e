// The overlay preview: plays a recorded run (frames of the OBS canvas, the packets sent before
// each) with the hover zones a player draws over them, or follows a live session over a
// WebSocket (?ws=ws://127.0.0.1:PORT, one raw stream packet a binary message).
import { PacketError, StreamPacket, ZoneBoard, decodePacket, readPacketRecords } from '../src/index.js';
import '../src/overlay.js';
import type { ZoneOverlayElement } from '../src/overlay.js';
import { cardName } from './cardNames.js';
import type { DrawnZone, FrameEntry, PreviewApi } from './PreviewApi.js';

interface RunIndex {
  canvas: { width: number; height: number };
  packetsFile: string;
  frames: FrameEntry[];
}

const params = new URLSearchParams(location.search);
const stage = document.getElementById('stage') as HTMLDivElement;
const picture = document.getElementById('picture') as HTMLCanvasElement;
const overlay = document.getElementById('zones') as ZoneOverlayElement;
const hoverInfo = document.getElementById('hover-info') as HTMLDivElement;
const deckInfo = document.getElementById('deck-info') as HTMLDivElement;
const frameInfo = document.getElementById('frame-info') as HTMLElement;
const position = document.getElementById('position') as HTMLInputElement;
const positionText = document.getElementById('position-text') as HTMLSpanElement;
const playButton = document.getElementById('play') as HTMLButtonElement;
const timeline = document.getElementById('timeline') as HTMLDivElement;
const sourceText = document.getElementById('source') as HTMLSpanElement;
const context = picture.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;

const stageSize = /^(\d+)x(\d+)$/.exec(params.get('stage') ?? '');
if (stageSize) {
  stage.style.setProperty('--stage-width', `${stageSize[1]}px`);
  stage.style.setProperty('--stage-height', `${stageSize[2]}px`);
}

const packets: StreamPacket[] = [];
const packetNotes: string[] = [];
let frames: FrameEntry[] = [];
let runBase = '';
let current = 0;
let pixels: ImageData | null = null;
overlay.video = picture;

function boardAfter(count: number): ZoneBoard {
  const board = new ZoneBoard();
  for (const packet of packets.slice(0, count)) board.apply(packet);
  return board;
}

function showHover(zone: DrawnZone | null): void {
  hoverInfo.replaceChildren();
  if (!zone) {
    hoverInfo.textContent = 'nothing';
    return;
  }
  const id = document.createElement('div');
  id.className = 'id';
  id.textContent = zone.id;
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = cardName(zone.id);
  const where = document.createElement('div');
  where.textContent = `${zone.key} #${zone.index}`;
  hoverInfo.append(id, name, where);
}

// The package's overlay draws the zones; the page lists the card under the mouse.
overlay.addEventListener('zoneenter', (event) => showHover({ key: event.detail.list, index: event.detail.index, id: event.detail.id, ...event.detail.box }));
overlay.addEventListener('zoneleave', () => showHover(null));

function drawZones(board: ZoneBoard): void {
  overlay.board = board;
  overlay.refresh();
  const deck = board.deckCode();
  deckInfo.textContent = deck.friendlyDeck ? `${deck.friendlyDeck}${deck.rect ? '' : ' (no place on the canvas)'}` : 'none';
}

// The overlay lies over the whole stage, so its CSS pixels are the stage's.
function drawnZones(): DrawnZone[] {
  return overlay.zones().map((zone) => ({ key: zone.list, index: zone.index, id: zone.id, left: zone.left, top: zone.top, width: zone.width, height: zone.height }));
}

function deckZone(): DrawnZone | null {
  const deck = overlay.deckZone();
  return deck ? { key: 'deckCode', index: 0, id: deck.deckCode.friendlyDeck ?? '', left: deck.left, top: deck.top, width: deck.width, height: deck.height } : null;
}

function drawTimeline(): void {
  timeline.replaceChildren();
  const total = Math.max(packets.length, 1);
  packets.forEach((packet, i) => {
    const tick = document.createElement('div');
    tick.className = 'tick';
    tick.style.left = `${(i / total) * (timeline.clientWidth - 3)}px`;
    tick.style.background = packet.type >= 0x30 ? '#888' : packet.type >= 0x20 ? '#4aa3ff' : '#ffb347';
    tick.title = `${i + 1}: ${packet.name} (0x${packet.type.toString(16)})`;
    tick.dataset.packet = String(i);
    tick.addEventListener('click', () => {
      const frame = frames.findIndex((entry) => entry.packets > i);
      if (frame >= 0) void showFrame(frame);
    });
    timeline.appendChild(tick);
  });
}

function markTimeline(count: number): void {
  for (const tick of Array.from(timeline.children) as HTMLElement[]) {
    tick.classList.toggle('current', Number(tick.dataset.packet) === count - 1);
  }
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${url}`));
    image.src = url;
  });
}

async function showFrame(index: number): Promise<void> {
  if (frames.length === 0) return;
  current = Math.max(0, Math.min(index, frames.length - 1));
  const frame = frames[current];
  const image = await loadImage(runBase + frame.file);
  picture.width = image.naturalWidth;
  picture.height = image.naturalHeight;
  context.drawImage(image, 0, 0);
  pixels = context.getImageData(0, 0, picture.width, picture.height);
  drawZones(boardAfter(frame.packets));
  position.value = String(current);
  positionText.textContent = `frame ${current + 1} of ${frames.length}, after packet ${frame.packets} (${frame.type})`;
  const cards = frame.picture.cards ?? [];
  frameInfo.textContent =
    `game window ${frame.picture.clientWidth ?? 0}x${frame.picture.clientHeight ?? 0}, screen ${frame.picture.screenWidth ?? 0}x${frame.picture.screenHeight ?? 0}, ` +
    `${cards.length} cards drawn, ${overlay.zones().length} zones`;
  markTimeline(frame.packets);
}

async function playRun(base: string): Promise<void> {
  runBase = base.endsWith('/') ? base : `${base}/`;
  sourceText.textContent = `recorded run ${runBase}`;
  const indexResponse = await fetch(`${runBase}index.json`);
  if (!indexResponse.ok) {
    sourceText.textContent = `no run at ${runBase} (index.json: HTTP ${indexResponse.status})`;
    return;
  }
  const index = (await indexResponse.json()) as RunIndex;
  frames = index.frames;
  // The host names its record file as it was given; the page looks for it beside the frames.
  const packetsName = index.packetsFile.split('/').pop() || 'packets.bin';
  const recordsResponse = await fetch(runBase + packetsName);
  if (!recordsResponse.ok) packetNotes.push(`no packet record file ${runBase}${packetsName} (HTTP ${recordsResponse.status})`);
  const records = recordsResponse.ok ? new Uint8Array(await recordsResponse.arrayBuffer()) : new Uint8Array(0);
  let list: Uint8Array[] = [];
  try {
    list = readPacketRecords(records);
  } catch (error) {
    packetNotes.push(String(error));
  }
  for (const bytes of list) {
    try {
      packets.push(decodePacket(bytes));
    } catch (error) {
      // A packet this decoder refuses is skipped, as a player skips it; the page says so.
      packetNotes.push(error instanceof PacketError ? error.message : String(error));
    }
  }
  position.max = String(Math.max(frames.length - 1, 0));
  position.addEventListener('input', () => void showFrame(Number(position.value)));
  drawTimeline();
  let timer: number | undefined;
  playButton.addEventListener('click', () => {
    if (timer !== undefined) {
      window.clearInterval(timer);
      timer = undefined;
      playButton.textContent = 'Play';
      return;
    }
    playButton.textContent = 'Pause';
    timer = window.setInterval(() => void showFrame(current + 1 >= frames.length ? 0 : current + 1), 500);
  });
  await showFrame(Number(params.get('frame') ?? '0'));
}

async function followLive(url: string): Promise<void> {
  sourceText.textContent = `live from ${url}`;
  position.hidden = true;
  playButton.hidden = true;
  const background = params.get('image');
  let image: HTMLImageElement | null = null;
  if (background) image = await loadImage(background);
  const paint = (width: number, height: number): void => {
    if (picture.width !== width || picture.height !== height) {
      picture.width = width;
      picture.height = height;
    }
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    if (image) context.drawImage(image, 0, 0, width, height);
  };
  paint(image?.naturalWidth ?? 1920, image?.naturalHeight ?? 1080);
  const board = new ZoneBoard();
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.addEventListener('open', () => (positionText.textContent = 'connected; waiting for packets'));
  socket.addEventListener('close', () => (positionText.textContent = `disconnected after ${packets.length} packets`));
  socket.addEventListener('message', (event: MessageEvent) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    try {
      const packet = decodePacket(new Uint8Array(event.data));
      packets.push(packet);
      board.apply(packet);
      // A blank canvas of the stream's aspect, once the packets say what the canvas is.
      const payload = packet.payload as { stream?: { width: number; height: number } } | null;
      if (!image && payload?.stream && payload.stream.width > 0 && payload.stream.height > 0) paint(payload.stream.width, payload.stream.height);
    } catch (error) {
      packetNotes.push(error instanceof Error ? error.message : String(error));
    }
    drawZones(board);
    drawTimeline();
    markTimeline(packets.length);
    positionText.textContent = `${packets.length} packets, the last ${packets[packets.length - 1]?.name ?? '(refused)'}`;
  });
}

function pixel(x: number, y: number): [number, number, number] | null {
  if (!pixels) return null;
  const px = Math.floor(x);
  const py = Math.floor(y);
  if (px < 0 || py < 0 || px >= pixels.width || py >= pixels.height) return null;
  const at = (py * pixels.width + px) * 4;
  return [pixels.data[at], pixels.data[at + 1], pixels.data[at + 2]];
}

function findColour(hex: string, tolerance: number): { x: number; y: number; w: number; h: number } | null {
  if (!pixels) return null;
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1;
  const { data, width, height } = pixels;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      if (Math.abs(data[at] - want[0]) + Math.abs(data[at + 1] - want[1]) + Math.abs(data[at + 2] - want[2]) > tolerance) continue;
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
  }
  return maxX < 0 ? null : { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
}

const ws = params.get('ws');
const run = params.get('run');
const ready = ws ? followLive(ws) : run ? playRun(run) : Promise.resolve().then(() => {
  sourceText.textContent = 'give ?run=FOLDER/ (a run with frames) or ?ws=ws://127.0.0.1:PORT';
});
const api: PreviewApi = {
  ready,
  frames: () => frames,
  showFrame,
  zones: drawnZones,
  deckZone,
  packetNotes: () => packetNotes,
  packetCount: () => packets.length,
  pixel,
  findColour,
  hoverText: () => hoverInfo.textContent ?? '',
};
(window as unknown as { ghmPreview: PreviewApi }).ghmPreview = api;
