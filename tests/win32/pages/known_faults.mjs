// Cases that fail against the Windows program for a fault of its web view glue that is known
// and not yet mended: each must fail showing that fault (so it keeps being seen), and a
// case that passes while listed here fails, so that the entry goes once the fault is mended.
export const knownFaults = {
};
