// Names for the cards of the recorded sample game, so that the preview can show what a player
// would: the card under the mouse by name. A player looks names up in its own card database.
export const CardNames: Record<string, string> = {
  CS2_023: 'Arcane Intellect',
  CS2_024: 'Frostbolt',
  CS2_029: 'Fireball',
  CS2_032: 'Flamestrike',
  CS2_033: 'Water Elemental',
  CS2_106: 'Fiery War Axe',
  CS2_122: 'Raid Leader',
  EX1_015: 'Novice Engineer',
  EX1_066: 'Acidic Swamp Ooze',
  EX1_277: 'Arcane Missiles',
  EX1_279: 'Pyroblast',
  EX1_411: 'Gorehowl',
  EX1_414: 'Grommash Hellscream',
  EX1_559: 'Archmage Antonidas',
  HERO_01bp: 'Armor Up!',
  HERO_08bp: 'Fireblast',
  LOOT_108: 'Aluneth',
  NEW1_012: 'Mana Wyrm',
};

/** The card's name, or a description from its id for cards the table does not hold. */
export function cardName(id: string): string {
  const known = CardNames[id];
  if (known) return known;
  const number = /^(\d+)(_gold)?$/.exec(id);
  if (number) return `Battlegrounds card ${number[1]}${number[2] ? ' (golden)' : ''}`;
  return 'unknown card';
}
