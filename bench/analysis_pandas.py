# The spreadsheet user's yardstick for the market analysis: the premises
# group's unit prices per month, with quartiles and a linear trend, in pandas.
#   python3 bench/analysis_pandas.py PACKAGE [--dates-first]
# Its time depends on the pandas release: pandas 1.5 has no compiled groupby
# minimum of a text column and takes the minimum date group by group in
# Python: on the Warsaw-scale package about 8 s of the script's 10, where the
# compiled maximum of the prices takes 0.4 s. With --dates-first the dates are
# parsed into datetimes before grouping, as a user who met that would write
# it: the same answer in about a quarter of the time.
import sqlite3, sys, numpy as np, pandas as pd
dates_first = "--dates-first" in sys.argv[2:]
con = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
df = pd.read_sql_query("select tran_lokalny_id_iip as tx, substr(dok_data,1,10) as d, tran_cena_brutto as price, lok_pow_uzyt as area from transakcje_lokale", con)
# Rows without a date date nothing (pandas cannot take the minimum of text beside NULL).
df = df.dropna(subset=["d"])
if dates_first:
    df["d"] = pd.to_datetime(df["d"], format="%Y-%m-%d", errors="coerce")
g = df.groupby("tx").agg(d=("d", "min"), price=("price", "max"), area=("area", "sum"))
g = g[(g.area > 0) & (g.price > 0) & (g.d >= "2020-01-01") & (g.d <= "2025-12-31")]
g["up"] = g.price / g.area
if dates_first:
    per = g.groupby(g.d.dt.strftime("%Y-%m")).up.describe()
    days = (g.d - g.d.min()).dt.days.to_numpy()
else:
    per = g.groupby(g.d.str[:7]).up.describe()
    days = (pd.to_datetime(g.d) - pd.to_datetime(g.d).min()).dt.days.to_numpy()
slope, icpt = np.polyfit(days, g.up.to_numpy(), 1)
print(len(g), g.up.median(), slope * 30.4375, len(per))
