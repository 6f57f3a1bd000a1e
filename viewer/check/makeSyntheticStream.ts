// Makes the HLS check's stream by itself, to look at: node build/check/makeSyntheticStream.js DIR [BFRAMES]
import { makeStream } from './SyntheticStream.js';

const [dir, bframes = '0'] = process.argv.slice(2);
makeStream(dir, { bframes: Number(bframes), partSeconds: [40, 24] }).then((stream) => {
  console.log(JSON.stringify({ parts: stream.parts.map((part) => ({ ...part, segments: part.segments.length })), cues: stream.cues.length, packets: stream.packets, framesWithSeveral: stream.framesWithSeveral }));
}, (error: unknown) => {
  console.error(error);
  process.exit(1);
});
