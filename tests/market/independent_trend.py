#!/usr/bin/python3
# The trend of unit prices computed independently of the program: numpy's least
# squares of ln(price) against the day, the slope's p-value and 95 % interval
# from a numerical integral of Student's t density (Simpson's rule, bisection
# for the quantile). Input: "day,price" lines, or an analysis JSON (its
# transactions' dates and unit prices; the corrected prices are then checked).
import datetime, json, math, sys

import numpy as np

path = sys.argv[1]
analysis = None
if path.endswith(".json"):
    analysis = json.load(open(path, encoding="utf-8"))
    day = lambda text: datetime.date.fromisoformat(text).toordinal()
    d = np.array([[day(t["date"]), t["unit_price"]] for t in analysis["transactions"]], dtype=float)
else:
    d = np.loadtxt(path, delimiter=",", ndmin=2)
first = d[:, 0].min()
x = d[:, 0] - first
y = np.log(d[:, 1])
(b, a), _, _, _ = np.linalg.lstsq(np.vstack([x, np.ones_like(x)]).T, y, rcond=None)
n = len(x)
df = n - 2
sse = float(np.sum((y - (a + b * x)) ** 2))
r2 = 1 - sse / float(np.sum((y - y.mean()) ** 2))
se = math.sqrt(sse / df / float(np.sum((x - x.mean()) ** 2)))
c = math.exp(math.lgamma((df + 1) / 2) - math.lgamma(df / 2)) / math.sqrt(df * math.pi)


def central(t):  # P(0 < T < t)
    g = np.linspace(0, t, 200001)
    f = c * (1 + g * g / df) ** (-(df + 1) / 2)
    h = g[1] - g[0]
    return float(h / 3 * (f[0] + f[-1] + 4 * f[1:-1:2].sum() + 2 * f[2:-1:2].sum()))


p = 1 - 2 * central(abs(b / se))
lo, hi = 0.0, 20.0
for _ in range(60):
    mid = (lo + hi) / 2
    lo, hi = (mid, hi) if central(mid) < 0.475 else (lo, mid)
q = (lo + hi) / 2
m = 30.4375
out = {"percent": 100 * math.expm1(b * m), "intercept": a, "r2": r2, "p": p, "n": n,
       "ci": [100 * math.expm1((b - q * se) * m), 100 * math.expm1((b + q * se) * m)]}
if analysis is not None:
    # Each price brought to the valuation date by (1 + monthly change)^months, where corrected.
    v = datetime.date.fromisoformat(analysis["valuation_date"]).toordinal()
    worst = 0.0
    for t in analysis["transactions"]:
        factor = math.exp(b * (v - datetime.date.fromisoformat(t["date"]).toordinal())) if t["corrected"] else 1
        worst = max(worst, abs(t["corrected_unit_price"] - t["unit_price"] * factor) / t["unit_price"])
    out["corrected_max_relative_error"] = worst
print(json.dumps(out))
