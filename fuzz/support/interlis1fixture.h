#pragma once
// The INTERLIS 1 data model the transfer targets read their inputs with: every type the readers map
// (texts, enumerations with sub-values, numbers, COORD2/COORD3 points, DIM, angles, alignments,
// dates, references, POLYLINE, SURFACE and AREA with line attributes), in two topics.

#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzzsupport.h"

struct TIliDefModelDescr;

namespace fuzzsupport {

inline const char* const kInterlis1Model = R"(!! Test model of the fuzz targets
TRANSFER Kataster;

MODEL Leitung
  DOMAIN
    LKoord = COORD2 480000.000 70000.000 850000.000 310000.000;
    HKoord = COORD3 480000.000 70000.000 -200.000
                    850000.000 310000.000 5000.000;
    Zustand = (gut, mittel, schlecht);

  TOPIC Netz =
    DOMAIN
      Hoehe = [-10.50 .. 999.99];

    TABLE Schacht =
      Nummer: TEXT*10;
      Lage: LKoord;
      Art: (normal, speziell (a, b), andere);
      Deckel: OPTIONAL Hoehe;
      Zst: Zustand;
      Ori: degrees 0.0 359.9;
    NO IDENT
    END Schacht;

    TABLE Haltung =
      Von: -> Schacht;
      Nach: -> Schacht;
      Verlauf: POLYLINE WITH (STRAIGHTS, ARCS) VERTEX HKoord;
      Typ: DIM2 0 0 10 10;
    NO IDENT
    END Haltung;

    OPTIONAL TABLE Parzelle =
      Nr: TEXT*8;
      Geom: AREA WITH (STRAIGHTS) VERTEX LKoord WITHOUT OVERLAPS > 0.05
        LINEATTR =
          Linienart: (fest, lose);
        END;
      Datum: DATE;
    NO IDENT
    END Parzelle;
  END Netz.

  TOPIC Plan =
    TABLE Text =
      Label: TEXT*30;
      Pos: HKoord;
      Winkel: grads 0 400;
      HAli: HALIGNMENT;
      VAli: VALIGNMENT;
      Justification: TEXT*2;
    NO IDENT
    END Text;

    TABLE Flaeche =
      Name: TEXT*4;
      Form: SURFACE WITH (STRAIGHTS, ARCS) VERTEX HKoord LINEATTR =
        Art: TEXT*2;
      END;
      Rad: radians 0 6.28;
    NO IDENT
    END Flaeche;
  END Plan.
END Leitung.

FORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;
CODE
  BLANK = DEFAULT, UNDEFINED = DEFAULT, CONTINUE = DEFAULT;
  TID = ANY;
END.
)";

// The model file in the private folder (written once per process).
inline const QString& interlis1ModelFile()
{
    static const QString file = writeFile(QStringLiteral("Leitung.ili"), QByteArray(kInterlis1Model));
    return file;
}

// The functions of one INTERLIS 1 transfer reader.
struct Interlis1Reader {
    void (*load)(TGeoSet& geoSet, int layerIndex, const QString& fileName, const QString& iliFileName);
    const TIliDefModelDescr& (*model)();
    void (*clear)();
};

// The transfer target of a reader: the input as an .itf file, all its tables read with the model
// above, then one layer emptied and loaded again. Checks one layer per model table and the data
// model's rules after each load.
int interlis1Transfer(const uint8_t* data, size_t size, const Interlis1Reader& reader);

} // namespace fuzzsupport
