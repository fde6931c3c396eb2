// Optional first piece of the core bundle: stops page code from adding to or changing what
// every object inherits.
Object.freeze(Object.prototype);
