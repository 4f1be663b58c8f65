// Accessory model (AccessoryModel): generated together with the character preview.
export {};
