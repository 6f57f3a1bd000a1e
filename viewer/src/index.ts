export * from './protocol.js';
export { PacketError } from './PacketError.js';
export type { PacketErrorKind } from './PacketError.js';
export { decodeEnvelope, decodePacket, packetName, readPacketRecords } from './decoder.js';
export { pictureBox, toPixelBox } from './geometry.js';
export type { PixelBox, VideoView } from './geometry.js';
export { ZoneBoard } from './ZoneBoard.js';
export type { Zone } from './ZoneBoard.js';
