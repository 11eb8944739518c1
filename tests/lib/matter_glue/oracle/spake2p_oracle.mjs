// SPAKE2+ oracle for the port's tests: matter.js run as an independent Matter implementation. Reads one
// request a line on stdin and answers one line on stdout, fields as name=hex separated by spaces.
//   verifier PASSCODE SALT ITERATIONS            -> w0= w1= L=
//   prover PASSCODE SALT ITERATIONS CONTEXT      -> X=      (the commissioner's share)
//   prover-finish Y cB                           -> confirmed=0|1 cA= Ke=
//   verifier-start PASSCODE SALT ITERATIONS CONTEXT -> Y= (the device's share, w0 and L from the passcode)
//   verifier-finish X                            -> cB= cA= Ke=  (cA: what the prover must send)
// The matter.js installation is found in MATTERJS_DIR.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";

const require = createRequire(process.env.MATTERJS_DIR + "/package.json");
const loaded = await import(pathToFileURL(require.resolve("@matter/general")).href);
const { Spake2p, StandardCrypto } = loaded.Spake2p ? loaded : loaded.default;
const crypto = new StandardCrypto();

const bytes = hex => Uint8Array.from(Buffer.from(hex, "hex"));
const hex = value => {
    if (typeof value === "bigint") return value.toString(16).padStart(64, "0");
    return Buffer.from(value instanceof Uint8Array ? value : new Uint8Array(value)).toString("hex");
};
const pbkdf = (salt, iterations) => ({ salt: bytes(salt), iterations: Number(iterations) });

let session = null;
async function handle([op, ...args]) {
    switch (op) {
        case "verifier": {
            const [passcode, salt, iterations] = args;
            const { w0, w1 } = await Spake2p.computeW0W1(crypto, pbkdf(salt, iterations), Number(passcode));
            const { L } = await Spake2p.computeW0L(crypto, pbkdf(salt, iterations), Number(passcode));
            return `w0=${hex(w0)} w1=${hex(w1)} L=${hex(L)}`;
        }
        case "prover": {
            const [passcode, salt, iterations, context] = args;
            const { w0, w1 } = await Spake2p.computeW0W1(crypto, pbkdf(salt, iterations), Number(passcode));
            const spake = Spake2p.create(crypto, bytes(context), w0);
            const X = await spake.computeX();
            session = { spake, w1, X };
            return `X=${hex(X)}`;
        }
        case "prover-finish": {
            const [Y, cB] = args;
            const { Ke, hAY, hBX } = await session.spake.computeSecretAndVerifiersFromY(session.w1, session.X, bytes(Y));
            return `confirmed=${hex(hBX) === cB ? 1 : 0} cA=${hex(hAY)} Ke=${hex(Ke)}`;
        }
        case "verifier-start": {
            const [passcode, salt, iterations, context] = args;
            const { w0, L } = await Spake2p.computeW0L(crypto, pbkdf(salt, iterations), Number(passcode));
            const spake = Spake2p.create(crypto, bytes(context), w0);
            const Y = await spake.computeY();
            session = { spake, L, Y };
            return `Y=${hex(Y)}`;
        }
        case "verifier-finish": {
            const [X] = args;
            const { Ke, hAY, hBX } = await session.spake.computeSecretAndVerifiersFromX(session.L, bytes(X), session.Y);
            return `cB=${hex(hBX)} cA=${hex(hAY)} Ke=${hex(Ke)}`;
        }
        default:
            throw new Error(`unknown request ${op}`);
    }
}

for await (const line of createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    try {
        console.log(await handle(line.trim().split(/\s+/)));
    } catch (error) {
        console.log(`error=${Buffer.from(String(error?.message ?? error)).toString("hex")}`);
    }
}
