import * as player from './player.js';
(window as unknown as { player: typeof player }).player = player;
