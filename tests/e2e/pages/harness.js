// Shared by the test pages: named checks whose outcomes (values or error texts) go back to
// the test runner in one report.
window.e2e = (() => {
  const results = {};
  return {
    results,
    async check(name, fn) {
      try {
        results[name] = await fn();
      } catch (error) {
        results[name] = { rejected: error instanceof Error ? `${error.name}: ${error.message}` : error };
      }
    },
    report(origin) {
      return fetch(`${origin}/report`, { method: "POST", body: JSON.stringify(results) });
    },
  };
})();
