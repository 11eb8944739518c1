// Decodes a QR code text and a manual pairing code with matter.js and prints what they carry, one
// "name value" a line; a code that does not decode (a wrong check digit, say) ends with an error.
import { ManualPairingCodeCodec, QrPairingCodeCodec } from "@matter/types";

const [qr, manual] = process.argv.slice(2);
const [payload] = QrPairingCodeCodec.decode(qr);
for (const name of ["version", "vendorId", "productId", "flowType", "discoveryCapabilities", "discriminator", "passcode"])
    console.log(`qr.${name} ${payload[name]}`);
const code = ManualPairingCodeCodec.decode(manual.replaceAll("-", ""));
console.log(`manual.shortDiscriminator ${code.shortDiscriminator}`);
console.log(`manual.passcode ${code.passcode}`);
