{ Prints StrUtils.IntToRoman for 1..3999, one per line, then the level formats the marker tests use. }
program markers;
{$mode objfpc}{$H+}
uses SysUtils, StrUtils;
var
  i: Integer;
  args: array[0..19] of string;
begin
  for i := 1 to 3999 do WriteLn(IntToRoman(i));
  WriteLn(Format('%0:s.%1:s.', ['1', '2']));
  for i := 0 to 19 do args[i] := '';
  try
    WriteLn(Format('%5:d', [args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8],
      args[9], args[10], args[11], args[12], args[13], args[14], args[15], args[16], args[17], args[18], args[19]]));
  except
    on E: EConvertError do WriteLn('EConvertError');
  end;
end.
