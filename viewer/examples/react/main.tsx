// ?ws=ws://HOST:PORT/ (the module's packet WebSocket), ?video=URL[,URL] (the streams to switch between).
import { createRoot } from 'react-dom/client';

import { Player } from './Player.js';

const params = new URLSearchParams(location.search);
const root = document.getElementById('root') as HTMLElement;
createRoot(root).render(<Player ws={params.get('ws') ?? 'ws://127.0.0.1:4479/'} sources={(params.get('video') ?? ',').split(',')} />);
