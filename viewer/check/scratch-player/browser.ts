import * as player from './player.js';
import * as rows from './rows.js';
(window as unknown as { player: typeof player; rows: typeof rows }).player = player;
(window as unknown as { rows: typeof rows }).rows = rows;
